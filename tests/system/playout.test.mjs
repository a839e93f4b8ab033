// Unattended playout through the running studio: Auto-DJ, segues, bad files and a crash.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makeTone } from '../support/audio.mjs';
import { asRun, prepareStudio, tempFolder, until } from '../support/studio.mjs';

const env = { TZ: 'UTC' };
const SONG_SECONDS = 4;
const CROSSFADE = 1;
const LONG_SECONDS = 20;

function track(id, file, { kind = 'music', category = 'Pop', seconds = SONG_SECONDS } = {}) {
  return {
    id,
    path: file,
    kind,
    category,
    title: `Title ${id}`,
    artist: `Artist ${id}`,
    duration: seconds,
    playable: true,
    missing: false,
  };
}

/** A library of generated files in four formats, plus files that cannot play. */
async function makeLibrary(t) {
  const media = tempFolder(t);
  const songs = [
    ['mp3', 330],
    ['flac', 440],
    ['ogg', 550],
    ['m4a', 660],
  ];
  const tracks = {};
  for (const [format, frequency] of songs) {
    const file = await makeTone(path.join(media, `song.${format}`), {
      frequency,
      seconds: SONG_SECONDS,
    });
    tracks[format] = track(format, file);
  }
  const jingle = await makeTone(path.join(media, 'jingle.wav'), { frequency: 880, seconds: 1.5 });
  tracks.jingle = track('jingle', jingle, { kind: 'jingle', category: 'Jingles', seconds: 1.5 });
  const text = path.join(media, 'notes.mp3');
  fs.writeFileSync(text, 'this is no audio file\n'.repeat(50));
  const empty = path.join(media, 'empty.wav');
  fs.writeFileSync(empty, '');
  const bad = { category: 'Bad' };
  tracks.text = track('text', text, bad);
  tracks.empty = track('empty', empty, bad);
  tracks.gone = track('gone', path.join(media, 'gone.flac'), bad);
  return { tracks };
}

const settings = (autoDj) => ({
  crossfade: { seconds: CROSSFADE, jingleOverlap: 0.4, fadeInNext: false, stopFade: 0.5 },
  normalize: { on: false },
  autoDj: { enabled: true, jingleEvery: 0, trackSeparationMin: 0, artistSeparation: 0, ...autoDj },
});

/**
 * Songs that segued aired their length less the crossfade. The next song starts once its first
 * half second is decoded, so on a starved machine a segue can begin late, up to the end of the
 * song; but not every one.
 */
function assertSegues(songs) {
  for (const song of songs) {
    const { playedSec } = song;
    assert.ok(
      playedSec >= SONG_SECONDS - CROSSFADE && playedSec <= SONG_SECONDS,
      JSON.stringify(song),
    );
  }
  assert.ok(
    songs.some((song) => song.playedSec === SONG_SECONDS - CROSSFADE),
    JSON.stringify(songs),
  );
}

test('Auto-DJ keeps the station playing with segues and steps over files that do not play', async (t) => {
  const library = await makeLibrary(t);
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library: library,
      settings: settings({ rotation: [{ category: 'Pop' }] }),
    },
  });
  await studio.start();
  await studio.call('rundown:insert', {
    items: [
      'flac',
      { type: 'note', text: 'AD BREAK' },
      'gone',
      'text',
      'empty',
      { type: 'category', category: 'Pop' },
    ],
  });
  assert.equal(await studio.call('deck:next'), true);

  const aired = () => asRun(studio).filter((e) => e.status === 'aired');
  await until(() => aired().length >= 4, 'four items aired');

  const entries = asRun(studio);
  const errors = entries.filter((e) => e.status === 'error').map((e) => e.trackId);
  assert.deepEqual(errors.sort(), ['empty', 'gone', 'text'], 'each bad file once, as an error');
  const gone = entries.find((e) => e.trackId === 'gone');
  assert.equal(gone.playedSec, 0);

  const songs = aired();
  assert.equal(songs[0].trackId, 'flac');
  assert.equal(songs[0].source, 'manual');
  // An automatic segue fades the old track out over the crossfade: it has aired its length less
  // the crossfade when the next begins.
  assertSegues(songs.slice(0, 3));
  for (const song of songs.slice(0, 3)) assert.equal(song.durationSec, SONG_SECONDS);
  assert.ok(
    songs.slice(2).every((s) => s.source === 'autodj'),
    'the rundown ran dry after the category item and the Auto-DJ filled it',
  );
  for (let i = 1; i < songs.length; ++i) {
    assert.ok(songs[i].t > songs[i - 1].t, 'started one after the other');
  }
  assert.ok(
    studio.screen.events.some(
      (e) => e.ev === 'toast' && /^Could not play "Title (text|empty)" — skipped$/.test(e.d.msg),
    ),
    'the screens are told about a file that did not decode',
  );
});

test('a STOP marker halts the automation, and deck:next steps over it', async (t) => {
  const library = await makeLibrary(t);
  const studio = await prepareStudio(t, {
    env,
    documents: { library, settings: settings({ rotation: [{ category: 'Pop' }] }) },
  });
  await studio.start();
  await studio.call('rundown:insert', {
    items: ['mp3', 'gone', { type: 'stop', text: 'News' }, 'ogg'],
  });
  await studio.call('deck:next');
  const toast = 'Automation stopped at a STOP marker — live segment';
  await studio.screen.event('toast', (d) => d.msg === toast);
  const before = asRun(studio);
  assert.deepEqual(
    before.map((e) => [e.trackId, e.status]),
    [
      ['gone', 'error'],
      ['mp3', 'aired'],
    ],
  );
  assert.equal(before[1].playedSec, SONG_SECONDS, 'played out to its end');

  await studio.call('deck:next');
  await until(() => asRun(studio).some((e) => e.trackId === 'ogg'), 'the item after the marker');
  await studio.call('deck:stop');
  const ogg = asRun(studio).find((e) => e.trackId === 'ogg');
  assert.equal(ogg.source, 'manual');
});

test('after a crash the rundown is picked up where it would be by now', async (t) => {
  const library = await makeLibrary(t);
  // The track on air at the crash is long enough to be still on air by the clock after a restart
  // on a loaded machine; the others pass quickly.
  const long = await makeTone(path.join(tempFolder(t), 'long.flac'), { seconds: LONG_SECONDS });
  library.tracks.long = track('long', long, { seconds: LONG_SECONDS });
  const studio = await prepareStudio(t, {
    env,
    documents: { library, settings: settings({ enabled: false }) },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['mp3', 'long', 'ogg', 'm4a'] });
  await studio.call('deck:next');
  // The session is saved every four seconds, with the position of the deck on air. Two seconds in,
  // the next item is due well before the long track would have ended from its start.
  await until(() => {
    const session = studio.document('session');
    return session?.index === 1 && session.pos > 2;
  }, 'a saved session with the long track on air');
  const saved = studio.document('session');
  await studio.stop('SIGKILL');
  await studio.start();

  // The message may go out before this screen has joined; the log keeps it.
  await until(
    async () =>
      (await studio.call('log:recent')).some(
        ({ msg }) => msg === 'Resumed automatically by the clock',
      ),
    'the resume message',
  );
  await until(() => asRun(studio).some((e) => e.trackId === 'm4a'), 'the last item');
  const savedItem = saved.rundown[saved.index];
  const entries = asRun(studio);
  assert.deepEqual(
    entries
      .filter((e) => e.trackId === savedItem.trackId)
      .map((e) => [e.status, e.t > saved.savedAt]),
    [['aired', true]],
    'the item on air at the crash airs once, started again after the restart',
  );
  assert.deepEqual(
    entries.map((e) => e.trackId),
    ['mp3', 'long', 'ogg', 'm4a'],
    'nothing before the saved item again',
  );
  // Picked up part-way: the next item follows sooner than a whole track would have taken.
  const resumed = entries[saved.index];
  const following = entries[saved.index + 1];
  assert.ok(
    following.t - resumed.t < (LONG_SECONDS - CROSSFADE - 1) * 1000,
    JSON.stringify(entries),
  );
});

// What the operator chose for the air is on the disk before the request answers: a crash a moment
// later must not bring back the automation, or the track, that was just taken off.
const operatorChoices = [
  {
    choice: 'a switch to live assist with the Auto-DJ off',
    requests: [
      ['mode:set', { mode: 'assist' }],
      ['autodj:set', { enabled: false }],
    ],
    stored: (session, settings) => [session.mode, settings.autoDj.enabled],
    expected: ['assist', false],
    after: (s) => [s.mode, s.autoDj, s.current],
    expectedAfter: ['assist', false, null],
  },
  {
    choice: 'a stop of the deck on air',
    requests: [['deck:stop']],
    stored: (session) => [session.mode, session.index],
    expected: ['auto', -1],
    after: (s) => [s.mode, s.autoDj, s.current],
    expectedAfter: ['auto', true, null],
  },
  {
    choice: 'a pause of the programme',
    requests: [['deck:pause']],
    stored: (session) => [session.paused, session.index],
    expected: [true, 0],
    after: (s) => [s.paused, s.current === null ? null : s.decks[s.current]?.trackId],
    expectedAfter: [true, 'long'],
  },
  {
    choice: 'a spot played by hand',
    requests: [['ads:playSpot', { trackId: 'mp3', campaignId: 'c1' }]],
    stored: (session) => session.rundown.filter((i) => i.ad).map((i) => i.trackId),
    expected: ['mp3'],
    after: (s) => s.rundown.filter((i) => i.ad).map((i) => i.trackId),
    expectedAfter: ['mp3'],
  },
  {
    choice: 'the upcoming items cleared',
    requests: [['rundown:clearUpcoming']],
    stored: (session) => session.rundown.filter((i) => !i.auto).map((i) => i.trackId),
    expected: ['long'],
    after: (s) => [s.rundown.filter((i) => !i.auto).map((i) => i.trackId), s.current !== null],
    expectedAfter: [['long'], true],
  },
];

for (const { choice, requests, stored, expected, after, expectedAfter } of operatorChoices) {
  test(`a crash right after ${choice} comes back as the operator left it`, async (t) => {
    const library = await makeLibrary(t);
    const long = await makeTone(path.join(tempFolder(t), 'long.flac'), { seconds: LONG_SECONDS });
    library.tracks.long = track('long', long, { seconds: LONG_SECONDS });
    const studio = await prepareStudio(t, {
      env,
      documents: {
        library,
        // Dead air would start backup audio, whatever was chosen, on a slow machine.
        settings: { ...settings({ rotation: [{ category: 'Pop' }] }), silence: { enabled: false } },
      },
    });
    await studio.start();
    await studio.call('rundown:insert', { items: ['long', 'mp3'] });
    await studio.call('deck:next');
    await studio.screen.snapshot((s) => s.decks.some((d) => d?.state === 2));
    await until(() => {
      const session = studio.document('session');
      return session?.index === 0 && session.mode === 'auto';
    }, 'a saved session with the automation on air');

    for (const [method, params] of requests) assert.equal(await studio.call(method, params), true);
    await studio.stop('SIGKILL');
    const session = studio.document('session');
    const onDisk = stored(session, studio.document('settings'));
    assert.deepEqual(
      onDisk,
      expected,
      `on the disk when the studio died: ${JSON.stringify(session)}`,
    );

    await studio.start();
    // Recovery has run once the item that was on air is over or plays again.
    const snapshot = await studio.screen.snapshot(
      (s) => s.current !== null || !s.rundown.some((i) => i.state === 'playing'),
    );
    assert.deepEqual(after(snapshot), expectedAfter, JSON.stringify(snapshot.rundown));
  });
}

test('rundown:insert says how many items it added and why the rest were not', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: { settings: settings({ enabled: false }) },
  });
  await studio.start();
  const ids = (n) => Array.from({ length: n }, (_, i) => `t${i}`);
  const cases = [
    // [items sent, answer, items in the rundown after it]
    [3, true, 3],
    [9_999, { added: 5_000, notAdded: 4_999 }, 5_003],
    [4_997, true, 10_000],
  ];
  for (const [sent, answer, held] of cases) {
    const reply = await studio.call('rundown:insert', { items: ids(sent) });
    if (answer === true) assert.equal(reply, true, `${sent} items`);
    else {
      const { reason, ...counts } = reply;
      assert.deepEqual(counts, answer, `${sent} items`);
      assert.equal(reason, 'One request adds at most 5000 items; send the rest in another');
    }
    assert.equal((await studio.call('studio:snapshot')).rundown.length, held);
  }
});

test('the screens edit the rundown and see it in the studio snapshot', async (t) => {
  const library = await makeLibrary(t);
  const studio = await prepareStudio(t, { env, documents: { library, settings: settings({}) } });
  await studio.start();
  await studio.call('rundown:insert', { items: ['mp3', 'flac', { type: 'note', text: 'Hi' }] });
  let { rundown } = await studio.call('studio:snapshot');
  const [mp3, flac, note] = rundown.map((i) => i.uid);
  await studio.call('rundown:move', { uid: note, to: 0 });
  await studio.call('rundown:remove', { uid: flac });
  await studio.call('rundown:insert', { items: ['ogg'], at: 1.5 });
  ({ rundown } = await studio.call('studio:snapshot'));
  assert.deepEqual(
    rundown.map((i) => i.trackId || i.text),
    ['Hi', 'mp3', 'ogg'],
    'a fractional "at" appends',
  );

  assert.deepEqual(await studio.call('dj:status'), { links: [] });
  const dj = await studio.call('strip:add', { name: 'DJ desk', input: 'dj:1' });
  await studio.call('strip:add', { name: 'Guest', input: 'remote:guest' });
  assert.deepEqual(await studio.call('dj:status'), {
    links: [{ id: dj.id, name: 'DJ desk', input: 'dj:1', live: dj.live }],
  });

  await studio.call('mode:set', { mode: 'Assist' });
  await studio.call('deck:pause', {});
  let snapshot = await studio.call('studio:snapshot');
  assert.equal(snapshot.mode, 'auto', 'the comparison is exact');
  assert.equal(snapshot.paused, false, 'nothing to pause');

  await studio.call('deck:next');
  snapshot = await studio.screen.snapshot((s) => s.decks.some((d) => d?.state === 2));
  const deck = snapshot.decks[snapshot.current];
  assert.equal(deck.uid, mp3);
  assert.equal(deck.current, true);
  const meters = await studio.screen.event('meters', (d) => d.decks.length > 0);
  assert.deepEqual(
    meters.decks.map((e) => [e.deck, e.len]),
    [[snapshot.current, SONG_SECONDS]],
    'the meters carry the progress of the deck on air',
  );
  assert.equal(snapshot.rundown.find((i) => i.uid === mp3).state, 'playing');
  await studio.call('rundown:remove', { uid: mp3 });
  await studio.call('deck:pause', {});
  assert.equal((await studio.screen.snapshot((s) => s.paused)).paused, true);
  await studio.call('deck:stop');
  snapshot = await studio.screen.snapshot((s) => s.current === null);
  assert.equal(snapshot.rundown.find((i) => i.uid === mp3).state, 'done', 'stopped, not removed');
  assert.equal(snapshot.np.title, 'Title mp3');
  await studio.call('rundown:clearUpcoming');
  await studio.call('autodj:set', { enabled: false });
  await assert.rejects(studio.call('deck:next'), {
    message:
      'Rundown is empty — drag tracks from the library, load a playlist, or switch on Auto-DJ',
  });
  await studio.call('autodj:set', {});
  assert.equal(await studio.call('deck:next'), true, 'the Auto-DJ fills the empty rundown');
});

test('a scanned folder of every format plays on Auto-DJ, and its bad files are logged as errors', async (t) => {
  const media = tempFolder(t);
  const at = (name) => path.join(media, name);
  const formats = [
    ['song.mp3', []],
    ['song.m4a', ['-c:a', 'aac']],
    ['song.flac', []],
    ['song.ogg', ['-c:a', 'libvorbis']],
    ['song.wav', []],
  ];
  for (const [name, args] of formats) await makeTone(at(name), { seconds: SONG_SECONDS, args });
  fs.writeFileSync(at('empty.mp3'), '');
  fs.writeFileSync(at('truncated.flac'), fs.readFileSync(at('song.flac')).subarray(0, 3000));
  fs.writeFileSync(at('notes.mp3'), 'This is no audio.\n');
  const studio = await prepareStudio(t, {
    env,
    documents: { settings: settings({ rotation: [{ category: 'Pop' }] }) },
  });
  await studio.start();
  const changed = studio.screen.event('library:changed');
  await studio.call('library:addFolder', { path: media, kind: 'music', category: 'Pop' });
  await changed;
  const { tracks } = await studio.call('library:list');
  const files = Object.fromEntries(tracks.map((track) => [track.id, track.file]));
  assert.equal(tracks.length, 8);
  // The bad files in between the good ones, as an operator might have put them.
  const order = [...tracks].sort((a, b) => a.file.localeCompare(b.file)).map((track) => track.id);
  await studio.call('rundown:insert', { items: order });
  await studio.call('deck:next');

  const logged = () => asRun(studio).filter((e) => order.includes(e.trackId));
  await until(() => new Set(logged().map((e) => e.trackId)).size === order.length, 'every file');
  await until(() => asRun(studio).some((e) => e.source === 'autodj'), 'the Auto-DJ after them');
  const outcome = Object.fromEntries(logged().map((e) => [files[e.trackId], e.status]));
  assert.deepEqual(outcome, {
    'empty.mp3': 'error',
    'notes.mp3': 'error',
    'song.flac': 'aired',
    'song.m4a': 'aired',
    'song.mp3': 'aired',
    'song.ogg': 'aired',
    'song.wav': 'aired',
    'truncated.flac': 'error',
  });
  assertSegues(logged().filter((e) => e.status === 'aired'));
  const autodj = asRun(studio).filter((e) => e.source === 'autodj');
  assert.ok(autodj.every((e) => e.status === 'aired' && files[e.trackId].startsWith('song.')));
});

test('dead air starts backup audio over a STOP marker, and the alarm clears when audio returns', async (t) => {
  const library = await makeLibrary(t);
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library,
      settings: { ...settings({ enabled: false }), silence: { seconds: 5, action: 'autodj' } },
    },
  });
  await studio.start();
  const { screen } = studio;
  await studio.call('rundown:insert', { items: ['mp3', { type: 'stop', text: 'Talk' }, 'ogg'] });
  await studio.call('deck:next');
  await screen.event('meters', (d) => d.m.pk.some((db) => db > -40));
  await studio.call('deck:stop');
  await screen.event('silence', (d) => d.on === true);
  await until(
    () => asRun(studio).find((e) => e.trackId === 'ogg' && e.source === 'silence'),
    'the item after the marker, played as backup audio',
  );
  await screen.event('silence', (d) => d.on === false);
  assert.match(studio.fileLog(), /DEAD AIR: program below -45 dB for 5 s/);
});

test('dj:takeover stores its flags for the DJ and studio computers only', async (t) => {
  const studio = await prepareStudio(t, { env });
  await studio.start();
  const dj = await studio.connectAs('dj');
  assert.equal(await dj.call('dj:takeover', { takeoverAtEnd: true, autoTakeover: 'yes' }), true);
  await until(() => studio.document('settings')?.dj?.takeoverAtEnd === true, 'the stored flags');
  const { dj: stored } = studio.document('settings');
  assert.deepEqual(
    [stored.takeoverAtEnd, stored.autoTakeover],
    [true, false],
    'a non-flag is false',
  );
  const presenter = await studio.connectAs('presenter');
  await assert.rejects(presenter.call('dj:takeover', { autoTakeover: true }), /Not allowed/);
  assert.equal(await studio.call('dj:takeover', { autoTakeover: false }), true);
});
