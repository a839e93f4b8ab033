// The media library through the real program, on a folder of audio files made for each run.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { prepareStudio, startStudio, tempFolder, until } from '../support/studio.mjs';

const run = promisify(execFile);

/** Two seconds of a 1 kHz tone, with the tags given. */
async function tone(file, args = [], tags = {}) {
  const metadata = Object.entries(tags).flatMap(([key, value]) => ['-metadata', `${key}=${value}`]);
  const source = ['-f', 'lavfi', '-i', 'sine=frequency=1000:duration=2', '-ac', '2'];
  await run('ffmpeg', ['-v', 'error', '-y', ...source, ...args, ...metadata, file]);
}

/** A media folder of every container, a few bad files, a link loop and a name not in UTF-8. */
async function mediaFolder(t) {
  const media = tempFolder(t);
  fs.mkdirSync(path.join(media, 'sub', '.cache'), { recursive: true });
  const at = (name) => path.join(media, name);
  await Promise.all([
    tone(at('tone.mp3'), [], { title: 'Mp3 Title', artist: 'Mp3 Artist', date: '2019-05-01' }),
    tone(at('tone.m4a'), ['-c:a', 'aac'], { title: 'M4a Title', album_artist: 'M4a Band' }),
    tone(at('tone.aac'), ['-c:a', 'aac', '-f', 'adts']),
    tone(at('tone.flac'), [], { title: 'Flac Title', artist: 'Flac Artist', genre: 'Highlife' }),
    tone(at('sub/.cache/tone.ogg'), ['-c:a', 'libvorbis'], { title: 'Ogg Title' }),
    tone(at('01 - Wav Artist - Wav Song.wav')),
  ]);
  fs.writeFileSync(at('empty.mp3'), '');
  fs.writeFileSync(at('truncated.flac'), fs.readFileSync(at('tone.flac')).subarray(0, 3000));
  fs.writeFileSync(at('notes.mp3'), 'This is no audio.\n');
  fs.writeFileSync(at('readme.txt'), 'Not even called audio.\n');
  fs.copyFileSync(at('tone.mp3'), at('.hidden.mp3'));
  fs.copyFileSync(
    at('tone.mp3'),
    Buffer.concat([Buffer.from(at('bad-')), Buffer.from([0xff, 0x2e, 0x6d, 0x70, 0x33])]),
  );
  // Whole seconds, so that a time stamp put back later is the same to the millisecond.
  await run('find', [media, '-exec', 'touch', '-d', '@1700000000', '{}', '+']);
  fs.symlinkSync('..', at('sub/loop'));
  return media;
}

const GOOD = [
  'tone.mp3',
  'tone.m4a',
  'tone.aac',
  'tone.flac',
  'tone.ogg',
  '01 - Wav Artist - Wav Song.wav',
  'bad-\ufffd.mp3',
];
const BAD = ['empty.mp3', 'truncated.flac', 'notes.mp3'];

const byFile = (listing) => Object.fromEntries(listing.tracks.map((track) => [track.file, track]));

async function scanned(studio, start) {
  const changed = studio.screen.event('library:changed');
  const result = await start();
  return { result, changed: await changed };
}

test('a media folder is scanned, measured, edited, renumbered and kept', async (t) => {
  const media = await mediaFolder(t);
  const studio = await startStudio(t);

  const { result: folderId, changed } = await scanned(studio, () =>
    studio.call('library:addFolder', { path: ` ${media} `, kind: 'Music', category: 'Test Hits' }),
  );
  assert.deepEqual(changed, { total: GOOD.length + BAD.length });
  assert.deepEqual(await studio.screen.event('library:progress', (d) => d.done === 0), {
    done: 0,
    total: 10,
  });

  let listing = await studio.call('library:list');
  assert.deepEqual(
    listing.folders.map(({ id, path: folder, name, kind, category }) => [
      id,
      folder,
      name,
      kind,
      category,
    ]),
    [[folderId, media, path.basename(media), 'music', 'Test Hits']],
  );
  assert.deepEqual(
    listing.categories.map(({ name, prefix }) => [name, prefix]),
    [['Test Hits', 'TH']],
  );
  let tracks = byFile(listing);
  assert.deepEqual(Object.keys(tracks).sort(), [...GOOD, ...BAD].sort());
  assert.deepEqual(
    listing.tracks.map((track) => track.code).sort(),
    Array.from({ length: 10 }, (_, i) => `TH-${String(i + 1).padStart(4, '0')}`),
  );
  const tagged = (file) => [
    tracks[file].title,
    tracks[file].artist,
    tracks[file].year,
    tracks[file].genre,
  ];
  assert.deepEqual(tagged('tone.mp3'), ['Mp3 Title', 'Mp3 Artist', '2019', '']);
  assert.deepEqual(tagged('tone.m4a'), ['M4a Title', 'M4a Band', '', '']);
  assert.deepEqual(tagged('tone.flac'), ['Flac Title', 'Flac Artist', '', 'Highlife']);
  assert.deepEqual(tagged('tone.ogg'), ['Ogg Title', '', '', '']);
  assert.deepEqual(tagged('tone.aac'), ['tone', '', '', '']);
  assert.deepEqual(tagged('01 - Wav Artist - Wav Song.wav'), ['Wav Song', 'Wav Artist', '', '']);
  for (const file of GOOD) {
    assert.ok(Math.abs(tracks[file].duration - 2) < 0.1, `${file} lasts ${tracks[file].duration}`);
    assert.equal(tracks[file].playable, true, file);
  }
  for (const file of BAD)
    assert.deepEqual([tracks[file].duration, tracks[file].playable], [0, false], file);
  for (const track of listing.tracks) {
    assert.equal(track.folderId, folderId);
    assert.equal('path' in track, false);
  }

  // Every file is measured once, the bad ones as failed.
  await until(
    async () => (await studio.call('library:list')).tracks.every((track) => track.lufs !== null),
    'every track measured',
  );
  tracks = byFile(await studio.call('library:list'));
  for (const file of GOOD) {
    assert.ok(Math.abs(tracks[file].lufs + 21.1) < 1, `${file} at ${tracks[file].lufs} LUFS`);
    assert.ok(Math.abs(tracks[file].peak + 21) < 1, `${file} peaks at ${tracks[file].peak} dB`);
  }
  for (const file of BAD)
    assert.deepEqual([tracks[file].lufs, tracks[file].playable], [-99, false], file);

  // An edited track keeps its edits through a rescan, and a file whose time stamp did not move is
  // not opened again: new tags under the old time stamp go unread.
  const flac = path.join(media, 'tone.flac');
  const edited = await studio.call('library:updateTrack', {
    id: tracks['tone.flac'].id,
    patch: { kind: 'jingle', category: ' Own ', cueIn: -100, gainDb: 100000 },
  });
  assert.deepEqual(
    [edited.kind, edited.category, edited.cueIn, edited.gainDb, edited.code],
    ['jingle', 'Own', -60, 86400, tracks['tone.flac'].code],
  );
  await tone(flac, [], { title: 'Flac Retagged' });
  fs.utimesSync(flac, 1.7e9, 1.7e9);
  fs.rmSync(path.join(media, 'notes.mp3'));
  await scanned(studio, () => studio.call('library:scan', {}));
  tracks = byFile(await studio.call('library:list'));
  assert.deepEqual(
    [tracks['tone.flac'].title, tracks['tone.flac'].kind, tracks['tone.flac'].category],
    ['Flac Title', 'jingle', 'Own'],
  );
  assert.equal(tracks['tone.flac'].lufs, -21.1, 'not measured again');
  assert.equal(tracks['notes.mp3'].missing, true);

  // Once changed, it is read again, keeping its code, trim and category.
  fs.utimesSync(flac, new Date(), new Date());
  // The first measurement's event is still kept; only the new tags tell the second one apart.
  const remeasured = studio.screen.event(
    'library:track',
    (d) => d.file === 'tone.flac' && d.title === 'Flac Retagged',
  );
  await scanned(studio, () => studio.call('library:scan', { id: folderId }));
  tracks = byFile(await studio.call('library:list'));
  assert.deepEqual(
    [
      tracks['tone.flac'].title,
      tracks['tone.flac'].category,
      tracks['tone.flac'].gainDb,
      tracks['tone.flac'].code,
    ],
    ['Flac Retagged', 'Own', 86400, edited.code],
  );
  assert.equal((await remeasured).lufs, -21.1);

  // Renumbering skips the code of the track that moved to another category.
  assert.equal(await studio.call('library:renumber', { category: 'Test Hits' }), 9);
  tracks = byFile(await studio.call('library:list'));
  const codes = Object.values(tracks).map((track) => track.code);
  assert.equal(new Set(codes).size, codes.length, 'no code twice');
  assert.equal(
    await studio.call('library:findCode', { code: `  ${tracks['tone.mp3'].code.toLowerCase()} ` }),
    tracks['tone.mp3'].id,
  );
  assert.equal(await studio.call('library:findCode', { code: 'ZZ-0001' }), null);
  await assert.rejects(
    studio.call('library:renumber', { category: 'Nothing' }),
    /No such category/,
  );
  await assert.rejects(
    studio.call('library:updateFolder', { id: 'nothing', patch: {} }),
    /No such folder/,
  );
  await assert.rejects(
    studio.call('library:updateTrack', { id: 'nothing', patch: {} }),
    /No such track/,
  );
  await assert.rejects(studio.call('library:addFolder', { path: flac }), {
    message: `Folder not found on the studio computer: ${flac}`,
  });
  await assert.rejects(
    studio.call('library:updateCategory', { name: 'Own', patch: { prefix: 'th' } }),
    /Prefix TH is already used by another category/,
  );

  // What was stored is there after a restart.
  await studio.restart();
  const restored = byFile(await studio.call('library:list'));
  assert.deepEqual(restored, tracks);

  // A detached folder's tracks leave the listing but keep their codes.
  assert.equal(await studio.call('library:detachFolder', { id: folderId }), true);
  listing = await studio.call('library:list');
  assert.deepEqual([listing.folders, listing.tracks], [[], []]);
  assert.equal(
    await studio.call('library:findCode', { code: tracks['tone.mp3'].code }),
    tracks['tone.mp3'].id,
  );

  // Importing takes the audio files among the paths, in their order, and refreshes old tracks.
  const imported = await studio.call('library:importPaths', {
    paths: [
      media,
      path.join(media, 'readme.txt'),
      path.join(media, 'tone.ogg'),
      path.join(media, 'tone.mp3'),
      7,
      path.join(media, 'tone.mp3'),
    ],
    kind: 'nonsense',
    category: '',
  });
  assert.deepEqual(
    imported,
    [tracks['tone.mp3'].id, tracks['tone.mp3'].id],
    'tone.ogg is not in that folder',
  );
  const ogg = path.join(media, 'sub', '.cache', 'tone.ogg');
  const [oggId] = await studio.call('library:importPaths', { paths: [ogg], kind: 'Music' });
  const fresh = byFile(await studio.call('library:list'));
  assert.deepEqual(
    [fresh['tone.mp3'].code, fresh['tone.mp3'].folderId],
    [tracks['tone.mp3'].code, null],
  );
  assert.equal(oggId, tracks['tone.ogg'].id);
});

test('a library document that does not read is kept aside and reported', async (t) => {
  const damaged = { tracks: { t1: { code: 'HL-0001', plays: 'many' } }, counters: { HL: 1 } };
  const studio = await prepareStudio(t, { documents: { library: damaged } });
  await studio.start();
  assert.deepEqual((await studio.call('library:list')).tracks, []);
  const copies = fs
    .readdirSync(studio.data)
    .filter((name) => /^library\.corrupt-\d{14}$/.test(name));
  assert.equal(copies.length, 1);
  assert.deepEqual(
    JSON.parse(fs.readFileSync(path.join(studio.data, copies[0]), 'utf8')).tracks,
    damaged.tracks,
  );
  const recent = await studio.call('log:recent');
  assert.ok(
    JSON.stringify(recent).includes('The library could not be read'),
    JSON.stringify(recent),
  );
  await studio.stop();
  assert.deepEqual(
    JSON.parse(fs.readFileSync(path.join(studio.data, copies[0]), 'utf8')).tracks,
    damaged.tracks,
  );
});

test('playlist files are imported into the library and exported as M3U, from the studio only', async (t) => {
  const media = tempFolder(t);
  fs.mkdirSync(path.join(media, 'sub'));
  await Promise.all([
    tone(path.join(media, 'Title Track.mp3'), [], { title: 'First', artist: 'One' }),
    tone(path.join(media, 'sub', 'second.flac'), [], { title: 'Second', artist: 'Two' }),
  ]);
  const pls = path.join(media, 'morning.pls');
  fs.writeFileSync(
    pls,
    '[playlist]\nFile1=Title Track.mp3\nTitle1=First\nLength1=2\nFile2=\nNumberOfEntries=1\nVersion=2\n',
  );
  const m3u = path.join(media, 'evening.m3u');
  fs.writeFileSync(
    m3u,
    '\ufeffTitle Track.mp3\r\n#EXTINF:2,Two - Second\r\nsub\\second.flac\r\nmissing.mp3\r\n',
  );
  const studio = await startStudio(t);

  const fromPls = await studio.call('playlist:importM3U', { path: pls });
  assert.equal(fromPls.name, 'morning');
  assert.equal(fromPls.trackIds.length, 1);
  const fromM3u = await studio.call('playlist:importM3U', { path: m3u });
  assert.deepEqual(fromM3u, {
    name: 'evening',
    trackIds: [fromPls.trackIds[0], fromM3u.trackIds[1]],
  });
  const tracks = byFile(await studio.call('library:list'));
  assert.deepEqual(
    [tracks['second.flac'].category, tracks['second.flac'].kind, tracks['second.flac'].code],
    ['Imported', 'music', 'IR-0002'],
  );

  const saved = studio.screen.event('playlists');
  const playlist = await studio.call('playlist:save', {
    name: 'Evening',
    items: [
      ...fromM3u.trackIds.map((trackId) => ({ trackId })),
      { type: 'note', text: 'x' },
      { trackId: 'gone' },
    ],
  });
  assert.deepEqual(Object.keys(await saved), [playlist.id]);
  const target = path.join(media, 'out.m3u');
  fs.writeFileSync(target, 'before');
  assert.equal(await studio.call('playlist:exportM3U', { id: playlist.id, path: target }), true);
  assert.equal(fs.readFileSync(path.join(media, 'out.m3u8.bak'), 'utf8'), 'before');
  assert.equal(
    fs.readFileSync(target, 'utf8'),
    `#EXTM3U\r\n#EXTINF:2,One - First\r\n${path.join(media, 'Title Track.mp3')}\r\n` +
      `#EXTINF:2,Two - Second\r\n${path.join(media, 'sub', 'second.flac')}\r\n`,
  );
  await assert.rejects(
    studio.call('playlist:importM3U', { path: path.join(media, 'none.m3u') }),
    /No such file/,
  );

  const presenter = await studio.connectAs('presenter');
  for (const method of ['playlist:importM3U', 'playlist:exportM3U', 'library:importPaths']) {
    await assert.rejects(
      presenter.call(method, { id: playlist.id, path: path.join(media, 'other.m3u') }),
      {
        message: 'Not allowed for a presenter computer',
      },
    );
  }
  assert.equal(fs.existsSync(path.join(media, 'other.m3u')), false);
});

test('a playlist path that is not a playlist file is refused at once', async (t) => {
  const media = tempFolder(t);
  const fifo = path.join(media, 'pipe.m3u');
  await run('mkfifo', [fifo]);
  const large = path.join(media, 'large.m3u');
  const comments = '#'.repeat(8 * 1024 * 1024) + '\n';
  fs.writeFileSync(large, comments);
  const studio = await startStudio(t);
  // An export backs up what it writes over, so it reads the file as an import does.
  for (const method of ['playlist:importM3U', 'playlist:exportM3U']) {
    for (const [file, message] of [
      [media, /^Not a file/],
      [fifo, /^Not a file/],
      [large, /^The file is larger than 8 MiB$/],
      ['/dev/zero', /^Not a file/],
    ]) {
      const refused = studio.call(method, { id: 'none', path: file });
      await assert.rejects(refused, { message }, `${method} ${file}`);
    }
  }
  assert.equal(fs.statSync(large).size, comments.length, 'what was there is not written over');
  assert.equal(fs.existsSync(path.join(media, 'large.m3u8.bak')), false);
});
