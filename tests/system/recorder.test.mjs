// The show recorder of the real program: every format, pause, markers, planned stops, crashes and
// starts that fail half-way, judged by ffprobe and by the recorded samples.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { decodeChannels, levelAt, makeTone } from '../support/audio.mjs';
import { prepareStudio, tempFolder, until } from '../support/studio.mjs';

const run = promisify(execFile);
const TONE = 440;

/** A library of one long tone, so that the programme has something to record. */
async function toneLibrary(t) {
  const media = tempFolder(t);
  const file = await makeTone(path.join(media, 'tone.wav'), { frequency: TONE, seconds: 120 });
  const track = {
    id: 'tone',
    path: file,
    kind: 'music',
    category: 'Pop',
    title: 'Tone',
    artist: 'Tester',
    duration: 120,
    playable: true,
    missing: false,
  };
  return { tracks: { tone: track } };
}

async function studioOnAir(t, { documents = {}, env = {} } = {}) {
  const studio = await prepareStudio(t, {
    env,
    documents: { library: await toneLibrary(t), ...documents },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['tone'] });
  await studio.call('deck:next');
  await studio.screen.event('np');
  return studio;
}

async function probe(file) {
  const { stdout } = await run('ffprobe', [
    ...['-v', 'error', '-of', 'json', '-show_format', '-show_streams', file],
  ]);
  const { format, streams } = JSON.parse(stdout);
  // Ogg keeps the tags with the stream.
  const tags = { ...format.tags, ...streams[0].tags };
  return { seconds: Number(format.duration), tags, stream: streams[0] };
}

/** Tags as the containers spell them: Ogg and FLAC in capitals. */
const tag = (tags, key) => tags[key] ?? tags[key.toUpperCase()];

/** A file of /proc, or nothing when its thread or process ended before it was read. */
function procFile(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ESRCH') return '';
    throw error;
  }
}

/** The processes that the studio started and that still run. */
function childrenOf(pid) {
  const tasks = fs.readdirSync(`/proc/${pid}/task`);
  return tasks.flatMap((task) => {
    const listed = procFile(`/proc/${pid}/task/${task}/children`).trim();
    return listed ? listed.split(' ').map(Number) : [];
  });
}

const elapsedOf = async (studio) => (await studio.call('rec:status')).elapsed;

test('every format records the programme and a strip at the recorded length, without the pause', async (t) => {
  const studio = await studioOnAir(t, { documents: { settings: { stationName: 'Radio X' } } });
  const guest = await studio.call('strip:add', { name: 'Guest mic' });
  const formats = [
    ['mp3', 'mp3', 'mp3'],
    ['aac', 'm4a', 'aac'],
    ['opus', 'ogg', 'opus'],
    ['flac', 'flac', 'flac'],
  ];
  const folders = [];
  for (const [format, extension, codec] of formats) {
    await studio.call('rec:saveSettings', { format, bitrate: 96 });
    const began = performance.now();
    const status = await studio.call('rec:start', {
      name: 'Drive: Time',
      host: 'Ann',
      tracks: ['program', 'program', `strip:${guest.id}`, 'strip:nobody', 'music'],
    });
    assert.deepEqual(
      status.tracks.map((track) => [track.file, track.kind]),
      [
        [`01 Drive_ Time - Program.${extension}`, 'program'],
        [`02 Drive_ Time - Guest mic.${extension}`, 'channel'],
        [`04 Drive_ Time - Music & jingles.${extension}`, 'music'],
      ],
      'an adjacent duplicate goes before numbering, a key that makes no track keeps its number',
    );
    await until(async () => (await elapsedOf(studio)) > 1.5, 'a second and a half recorded');
    await studio.call('rec:pause', { on: 'no' });
    // Ten level reports or more, all while paused. What was taken before the pause may still be
    // on its way to the encoders, so the count settles first; then the paused time adds nothing.
    const reports = [];
    const levels = (d) => reports.push(d);
    studio.screen.on('rec', levels);
    await until(
      () => reports.length >= 10 && reports.at(-1).elapsed === reports.at(-6).elapsed,
      'the count held while paused',
    );
    studio.screen.off('rec', levels);
    assert.ok(reports.every((r) => r.paused && r.p.length === 3));
    const pausedAt = reports.at(-1).elapsed;
    await studio.call('rec:marker', { label: 'after the pause' });
    await studio.call('rec:pause', { on: false });
    await until(async () => (await elapsedOf(studio)) > 3, 'three seconds recorded');
    const stopped = await studio.call('rec:stop');
    const wall = (performance.now() - began) / 1000;
    assert.equal(stopped.name, 'Drive: Time');
    assert.ok(wall - stopped.duration > 0.9, `the paused second is left out (${wall} s)`);
    assert.deepEqual(await studio.call('rec:status'), { recording: false });
    await studio.screen.event(
      'toast',
      (d) => d.kind === 'ok' && d.msg === 'Recording "Drive: Time" saved',
    );

    const session = JSON.parse(fs.readFileSync(path.join(stopped.folder, 'session.json'), 'utf8'));
    assert.equal(session.state, 'done');
    assert.equal(session.format, format);
    assert.equal(session.duration, stopped.duration);
    assert.equal(session.markers.length, 1);
    assert.ok(Math.abs(session.markers[0].t - pausedAt) < 0.15, 'the marker stands at the pause');
    for (const track of session.tracks) {
      assert.equal(
        track.overview.length,
        2 * Math.floor(stopped.duration * 2),
        `${track.label}: ${JSON.stringify(session)}`,
      );
    }
    for (const [i, track] of status.tracks.entries()) {
      const file = path.join(stopped.folder, track.file);
      const { seconds, tags, stream } = await probe(file);
      const what = `${format} ${track.label}`;
      assert.equal(stream.codec_name, codec, what);
      assert.equal(stream.channels, track.kind === 'channel' ? 1 : 2, what);
      assert.ok(Math.abs(seconds - stopped.duration) < 0.12, `${what}: ${seconds} s`);
      assert.equal(tag(tags, 'title'), `Drive: Time — ${track.label}`, what);
      assert.equal(tag(tags, 'artist'), 'Ann', what);
      assert.equal(tag(tags, 'album_artist') ?? tag(tags, 'album artist'), 'Radio X', what);
      if (i === 0) {
        const [left] = await decodeChannels(file);
        assert.ok(levelAt(left, TONE) > -40, `${what}: the tone on air is recorded`);
      }
    }
    folders.push(path.basename(stopped.folder));
  }
  assert.equal(
    new Set(folders).size,
    formats.length,
    'sessions of the same minute share no folder',
  );
  const listed = await studio.call('rec:list');
  assert.deepEqual(
    listed.map((entry) => [entry.dir, entry.state]),
    folders.reverse().map((dir) => [dir, 'done']),
  );
  assert.ok(listed.every((entry) => entry.size > 0));
});

test('a planned stop ends the session, whose file is kept up to date on the way', async (t) => {
  const studio = await studioOnAir(t);
  const started = await studio.call('rec:start', { name: 'Timed', stopAfterMin: 1 });
  assert.ok(Math.abs(started.autoStop - started.started - 60_000) < 1000, 'a minute from now');
  const file = path.join(started.folder, 'session.json');
  const saved = () => JSON.parse(fs.readFileSync(file, 'utf8'));
  await until(() => saved().duration > 25, 'the session file of the thirtieth second', 90_000);
  assert.equal(saved().state, 'recording');
  await until(() => saved().state === 'done', 'the planned stop', 90_000);
  const done = saved();
  assert.ok(done.duration > 59 && done.duration < 61, `${done.duration} s`);
  assert.deepEqual(await studio.call('rec:status'), { recording: false });
  const { seconds } = await probe(path.join(started.folder, started.tracks[0].file));
  assert.ok(Math.abs(seconds - done.duration) < 0.12, `${seconds} s`);
});

test('sessions cut short by a crash stay playable and are listed as interrupted', async (t) => {
  const studio = await studioOnAir(t);
  const cut = [];
  for (const format of ['mp3', 'flac', 'opus', 'aac']) {
    await studio.call('rec:saveSettings', { format });
    const started = await studio.call('rec:start', { name: 'Crash', tracks: ['program', 'music'] });
    await until(async () => (await elapsedOf(studio)) > 4, 'four seconds recorded');
    const [programme, music] = started.tracks.map((track) => path.join(started.folder, track.file));
    if (format === 'aac') {
      // This encoder dies with the studio, as in a power failure; the other finishes its file
      // when its input ends.
      const [encoder] = childrenOf(studio.process.pid).filter((pid) =>
        procFile(`/proc/${pid}/cmdline`).includes('Program.m4a'),
      );
      process.kill(encoder, 'SIGKILL');
    }
    await studio.stop('SIGKILL');
    await until(
      async () => (await probe(music).catch(() => ({}))).seconds > 3.9,
      `whole ${format}`,
    );
    const [left] = await decodeChannels(programme);
    const least = format === 'aac' ? 2 : 3.9;
    assert.ok(left.length / 48_000 > least, `${format}: ${left.length} frames survive`);
    cut.push(path.basename(started.folder));
    await studio.start();
  }

  const listed = await studio.call('rec:list');
  assert.deepEqual(
    listed.map((entry) => [entry.dir, entry.state]),
    cut.reverse().map((dir) => [dir, 'interrupted']),
  );
  const [entry] = listed;
  await studio.call('rec:rename', { dir: entry.dir, name: '  After the crash ' });
  const [renamed] = await studio.call('rec:list');
  assert.equal(renamed.name, 'After the crash');
  assert.equal(
    fs.existsSync(path.join(studio.data, 'Recordings', entry.dir, 'session.json.tmp')),
    false,
  );
  for (const dir of ['..', 'a/b', 'a\\b', 'C:', `${entry.dir}/..`]) {
    await assert.rejects(studio.call('rec:rename', { dir, name: 'x' }), { message: 'bad name' });
  }
});

test('a killed encoder is started again into a new part, and the track loses at most a moment', async (t) => {
  const studio = await studioOnAir(t);
  const started = await studio.call('rec:start', { name: 'Kill', tracks: ['program', 'music'] });
  await until(async () => (await elapsedOf(studio)) > 2, 'two seconds recorded');
  const encoderOf = (file) =>
    childrenOf(studio.process.pid).find((pid) => procFile(`/proc/${pid}/cmdline`).includes(file));
  process.kill(encoderOf('Program.mp3'), 'SIGKILL');
  const part = '01 Kill - Program (part 2).mp3';
  await until(() => encoderOf(part), 'the encoder of the second part');
  const killedAt = await elapsedOf(studio);
  await until(async () => (await elapsedOf(studio)) > killedAt + 2, 'two more seconds');
  const stopped = await studio.call('rec:stop');
  await studio.screen.event('toast', (d) => d.kind === 'ok' && d.msg === 'Recording "Kill" saved');

  const session = JSON.parse(fs.readFileSync(path.join(stopped.folder, 'session.json'), 'utf8'));
  assert.deepEqual(
    session.tracks.map((track) => [track.file, track.parts]),
    [
      [started.tracks[0].file, [part]],
      [started.tracks[1].file, undefined],
    ],
  );
  let programme = 0;
  for (const file of [started.tracks[0].file, part]) {
    const [left] = await decodeChannels(path.join(stopped.folder, file));
    assert.ok(levelAt(left, TONE) > -30, `${file} holds the programme`);
    programme += left.length / 48_000;
  }
  const music = (await probe(path.join(stopped.folder, started.tracks[1].file))).seconds;
  assert.ok(stopped.duration - programme < 0.5, `${programme} s of ${stopped.duration} s in parts`);
  assert.ok(Math.abs(music - stopped.duration) < 0.12, 'the other track went on untouched');
});

test('renaming the running session renames it for good', async (t) => {
  const studio = await studioOnAir(t);
  const started = await studio.call('rec:start', { name: 'Before' });
  await studio.call('rec:rename', { dir: path.basename(started.folder), name: 'After' });
  assert.equal((await studio.call('rec:status')).name, 'After');
  await studio.call('rec:marker', { label: 'm' });
  const stopped = await studio.call('rec:stop');
  assert.equal(stopped.name, 'After');
  const [entry] = await studio.call('rec:list');
  assert.deepEqual([entry.name, entry.state], ['After', 'done']);
});

test('the studio chooses the recordings folder, and its tracks are handed out from there', async (t) => {
  const studio = await studioOnAir(t);
  const folder = path.join(tempFolder(t), 'shows');
  const saved = await studio.call('rec:saveSettings', { folder, format: 'flac' });
  assert.equal(saved.folder, folder);
  const presenter = await studio.connectAs('presenter');
  const theirs = await presenter.call('rec:saveSettings', { folder: '/elsewhere', format: 'opus' });
  assert.deepEqual([theirs.folder, theirs.format], [folder, 'opus'], 'only the studio moves it');

  const started = await studio.call('rec:start', { name: 'Here' });
  assert.equal(path.dirname(started.folder), folder);
  await until(async () => (await elapsedOf(studio)) > 1, 'a second recorded');
  const [overview] = await studio.call('rec:overview');
  assert.match(overview, /^([0-9a-f]{2})+$/);
  await studio.call('rec:stop');

  const recorder = await studio.pair('recorder');
  const dir = encodeURIComponent(path.basename(started.folder));
  const file = encodeURIComponent(started.tracks[0].file);
  const response = await studio.fetch(`/api/rec/file?dir=${dir}&file=${file}`, {
    cookie: recorder,
  });
  assert.equal(response.status, 200);
  const bytes = Buffer.from(await response.arrayBuffer());
  assert.deepEqual(bytes, fs.readFileSync(path.join(started.folder, started.tracks[0].file)));
});

/** A stand-in for FFmpeg that runs the real one as told by `plan` and then ends as it says. */
function wrapper(folder, plan) {
  const real = process.env.PATH.split(':')
    .map((dir) => path.join(dir, 'ffmpeg'))
    .find((file) => fs.existsSync(file));
  const file = path.join(folder, 'ffmpeg');
  fs.writeFileSync(file, `#!/bin/sh\n${plan(real)}\n`, { mode: 0o755 });
  return file;
}

test('a start that fails half-way ends the encoders it started', async (t) => {
  const tools = tempFolder(t);
  // The first start of the program removes it, so the second track cannot start.
  const once = () => wrapper(tools, (real) => `rm -- "$0"\nexec "${real}" "$@"`);
  const ffmpeg = once();
  const studio = await studioOnAir(t, { documents: { settings: { ffmpegPath: ffmpeg } } });
  await assert.rejects(studio.call('rec:start', { name: 'Half', tracks: ['program', 'music'] }), {
    message: /^FFmpeg could not start: /,
  });
  assert.deepEqual(await studio.call('rec:status'), { recording: false });
  await until(() => childrenOf(studio.process.pid).length === 0, 'no encoder left running');

  // An encoder that ends with an error turns the saved message into a warning.
  wrapper(tools, (real) => `"${real}" "$@"\nexit 3`);
  await studio.call('rec:start', { name: 'Whole' });
  await until(async () => (await elapsedOf(studio)) > 0.5, 'some audio recorded');
  await studio.call('rec:stop');
  await studio.screen.event(
    'toast',
    (d) => d.kind === 'error' && d.msg === 'Encoder for "Program" stopped — check the disk',
  );
  assert.ok(!studio.screen.events.some((e) => e.ev === 'toast' && e.d.kind === 'ok'));
});

test('without FFmpeg the recorder says so and the programme plays on', async (t) => {
  const studio = await studioOnAir(t, { env: { PATH: tempFolder(t) } });
  await assert.rejects(studio.call('rec:start', {}), {
    message: 'FFmpeg is needed for recording (Settings › System)',
  });
  assert.equal(await studio.call('rec:stop'), null);
  assert.deepEqual(await studio.call('rec:overview'), []);
  assert.deepEqual(await studio.call('rec:marker', { label: 'x' }), { recording: false });
  // State 2 is a deck that plays.
  await studio.screen.snapshot((s) => s.decks.some((d) => d?.state === 2));
});
