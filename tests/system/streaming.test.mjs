// The programme leaves the studio through its outputs, judged at the far end by real peers on
// loopback: FFmpeg listening for UDP, SRT and RTMP, an Icecast server, and FFmpeg as the player.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { decode, excerpt, levelAt, makeTone } from '../support/audio.mjs';
import { icecastSource, startIcecast } from '../support/icecast.mjs';
import { freePort, prepareStudio, startProcess, tempFolder, until } from '../support/studio.mjs';

const TONE_HZ = 440;
const OTHER_HZ = 1500;

/** A studio airing a long 440 Hz tone. */
async function onAir(t, { env = {}, tracks = 1 } = {}) {
  const media = tempFolder(t);
  const tones = [];
  for (let i = 1; i <= tracks; ++i) {
    const file = await makeTone(path.join(media, `tone${i}.flac`), {
      frequency: TONE_HZ,
      seconds: 120,
    });
    tones.push({
      id: `tone${i}`,
      path: file,
      kind: 'music',
      category: 'Pop',
      title: `Title ${i}`,
      artist: `Artist ${i}`,
      duration: 120,
      playable: true,
      missing: false,
    });
  }
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library: { tracks: Object.fromEntries(tones.map((tone) => [tone.id, tone])) },
      settings: { normalize: { on: false }, autoDj: { enabled: false } },
    },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['tone1'] });
  assert.equal(await studio.call('deck:next'), true);
  return studio;
}

/** Saves an output with its secret and gives its id. */
async function addOutput(studio, output, secret) {
  const saved = await studio.call('outputs:save', { o: output, ...(secret && { secret }) });
  return saved.id;
}

const statusOf = async (studio, id) => (await studio.call('outputs:status'))[id];

async function whenLive(studio, id) {
  return until(async () => {
    const status = await statusOf(studio, id);
    return status?.state === 'live' && status;
  }, `output ${id} live`);
}

/** The programme's tone is there and nothing else is. */
function assertTone(samples, what) {
  const heard = excerpt(samples, 0.5);
  assert.ok(heard.length > 48_000, `${what}: ${heard.length} samples`);
  const tone = levelAt(heard, TONE_HZ);
  assert.ok(tone > -30, `${what}: the tone at ${tone} dB`);
  assert.ok(levelAt(heard, OTHER_HZ) < tone - 30, `${what}: nothing else`);
}

/** The FFmpeg children of the studio whose arguments include `part`. */
function encoderPids(studio, part) {
  return studio
    .children()
    .filter(({ args }) => args.some((arg) => arg.includes(part)))
    .map(({ pid }) => pid);
}

/** Kills the output's FFmpeg and waits until the supervisor has started another and it is live. */
async function killEncoderAndRecover(studio, id, part) {
  const [pid] = await until(() => encoderPids(studio, part).length && encoderPids(studio, part));
  process.kill(pid, 'SIGKILL');
  await until(async () => (await statusOf(studio, id)).retries >= 1, 'a reconnection');
  const status = await whenLive(studio, id);
  assert.equal(status.retries, 0);
  assert.ok(!encoderPids(studio, part).includes(pid));
}

/** Every secret is absent from the studio's replies, logs, documents and running children. */
async function assertNowhere(studio, secrets, ids) {
  const running = studio.children();
  assert.ok(running.length > 0, 'an encoder runs');
  const replies = [
    await studio.call('outputs:list'),
    await studio.call('outputs:status'),
    await studio.call('studio:snapshot'),
    ...(await Promise.all(ids.map((id) => studio.call('outputs:log', { id })))),
  ];
  const files = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name !== 'vault.json') files.push(fs.readFileSync(full, 'latin1'));
    }
  };
  walk(studio.data);
  for (const secret of secrets) {
    for (const form of new Set([secret, encodeURIComponent(secret)])) {
      for (const reply of replies) assert.ok(!JSON.stringify(reply).includes(form), form);
      for (const file of files) assert.ok(!file.includes(form), `${form} in a file`);
      for (const { args, environment } of running) {
        assert.ok(!args.join(' ').includes(form), `${form} in ${args.join(' ')}`);
        assert.ok(!environment.includes(form), `${form} in an encoder's environment`);
      }
    }
  }
}

test('UDP and SRT carry the programme and an SRT output reconnects to its listener', async (t) => {
  const studio = await onAir(t);
  const udpPort = await freePort();
  const udp = await addOutput(studio, {
    platform: 'udp',
    name: 'Link UDP',
    host: '127.0.0.1',
    port: udpPort,
    audio: { codec: 'mp3' },
  });
  assert.equal((await studio.call('outputs:start', { id: udp })).want, true);
  await whenLive(studio, udp);
  assertTone(await decode(`udp://127.0.0.1:${udpPort}`, { seconds: 3 }), 'udp');

  // A passphrase with "&" and a blank, and a stream id with "#", "!" and ":", as FFmpeg takes them.
  const passphrase = 'pass & phrase 42';
  const streamId = '#!::r=live/x';
  const srtPort = await freePort();
  const srt = await addOutput(
    studio,
    { platform: 'srt', name: 'Link SRT', host: '127.0.0.1', port: srtPort, streamId },
    passphrase,
  );
  const listener = () =>
    decode(`srt://127.0.0.1:${srtPort}?mode=listener&pbkeylen=16`, {
      seconds: 3,
      inputArgs: ['-passphrase', passphrase],
    });
  // The output is live only while a listener takes it, so that is watched while one does.
  const heard = listener();
  await studio.call('outputs:start', { id: srt });
  let live = whenLive(studio, srt);
  assertTone(await heard, 'srt');
  await live;

  // The listener went away after three seconds; the output tries again until one is back.
  await until(async () => (await statusOf(studio, srt)).retries >= 1, 'the SRT peer missed');
  const heardAgain = listener();
  live = whenLive(studio, srt);
  assertTone(await heardAgain, 'srt again');
  await live;

  await killEncoderAndRecover(studio, udp, `udp://127.0.0.1:${udpPort}`);
  assertTone(await decode(`udp://127.0.0.1:${udpPort}`, { seconds: 2 }), 'udp after the kill');
  await assertNowhere(studio, [passphrase], [udp, srt]);
});

test('an output of the return feed carries what the callers hear', async (t) => {
  const studio = await onAir(t);
  const port = await freePort();
  const id = await addOutput(studio, {
    platform: 'udp',
    name: 'Caller return',
    host: '127.0.0.1',
    port,
    source: 'return',
    audio: { codec: 'mp3' },
  });
  assert.equal((await studio.call('outputs:list')).items[0].source, 'return');
  assert.equal((await studio.call('outputs:start', { id })).want, true);
  await whenLive(studio, id);
  // The music bed is part of the callers' return, so the tone on air reaches this output too.
  assertTone(await decode(`udp://127.0.0.1:${port}`, { seconds: 3 }), 'the return feed');
});

test('RTMP carries the programme with its video card, and a killed encoder comes back', async (t) => {
  const studio = await onAir(t, { tracks: 2 });
  const rtmpPort = await freePort();
  const key = 'live-key-123456';
  const rtmp = await addOutput(
    studio,
    {
      platform: 'rtmp',
      name: 'Video',
      server: `rtmp://127.0.0.1:${rtmpPort}/live`,
      stationName: 'Test FM',
      video: { width: 640, height: 360, fps: 10 },
    },
    key,
  );
  const received = path.join(tempFolder(t), 'received.flv');
  const peer = startProcess(t, 'ffmpeg', [
    ...['-v', 'error', '-y', '-listen', '1', '-i', `rtmp://127.0.0.1:${rtmpPort}/live/${key}`],
    ...['-t', 4, '-c', 'copy', received],
  ]);
  await studio.call('outputs:start', { id: rtmp });
  await new Promise((resolve) => peer.once('exit', resolve));
  const streams = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-of', 'json', received]),
  ).streams;
  const video = streams.find((s) => s.codec_type === 'video');
  assert.equal(video.codec_name, 'h264');
  assert.equal(`${video.width}x${video.height}`, '640x360');
  assert.equal(streams.find((s) => s.codec_type === 'audio').codec_name, 'aac');
  assertTone(await decode(received), 'rtmp');
  assert.equal((await statusOf(studio, rtmp)).overlay, true);

  // The card's lines follow what airs.
  const temp = path.join(studio.env.TMPDIR, `kestrava-solvane-${studio.port}`);
  const line = (letter) => fs.readFileSync(path.join(temp, `np_${rtmp}_${letter}.txt`), 'utf8');
  await studio.call('rundown:insert', { items: ['tone2'] });
  await studio.call('deck:next');
  // Each line is a file of its own, written one after the other.
  await until(() => line('t') === 'Title 2' && line('a') === 'Artist 2', 'the song on the card');

  // With a listener again, killing the encoder ends in a new live stream.
  startProcess(t, 'ffmpeg', [
    ...['-v', 'error', '-listen', '1', '-i', `rtmp://127.0.0.1:${rtmpPort}/live/${key}`],
    ...['-f', 'null', '-'],
  ]);
  await killEncoderAndRecover(studio, rtmp, `rtmp://127.0.0.1:${rtmpPort}`);
  await assertNowhere(studio, [key], [rtmp]);

  // A stream dies with the studio, so a restarted studio never finds its key taken.
  const [pid] = encoderPids(studio, `rtmp://127.0.0.1:${rtmpPort}`);
  await studio.stop('SIGKILL');
  await until(() => ended(pid), 'the encoder to end with the studio');
});

test('Icecast gets the programme and its titles, and the output comes back after the server', async (t) => {
  const studio = await onAir(t, { tracks: 2 });
  const port = await freePort();
  const password = 'hack&me please';
  let server = await startIcecast(t, port, password);
  const ice = await addOutput(
    studio,
    { platform: 'icecast', name: 'Ice', host: '127.0.0.1', port, mount: 'live' },
    password,
  );
  // A new connection shows no title until it is told one, so the song on air follows it there.
  const titleAtIcecast = (title, what) =>
    until(async () => (await icecastSource(port))?.title === title, what);
  await studio.call('outputs:start', { id: ice });
  await whenLive(studio, ice);
  await titleAtIcecast('Artist 1 - Title 1', 'the song on air as the output connected');
  assertTone(await decode(`http://127.0.0.1:${port}/live`, { seconds: 3 }), 'icecast');

  await studio.call('rundown:insert', { items: ['tone2'] });
  await studio.call('deck:next');
  await titleAtIcecast('Artist 2 - Title 2', 'the next song');

  await killEncoderAndRecover(studio, ice, `:${port}/live`);
  await titleAtIcecast('Artist 2 - Title 2', 'the song after the encoder came back');

  server.kill('SIGKILL');
  await until(async () => (await statusOf(studio, ice)).state === 'reconnecting', 'a lost server');
  server = await startIcecast(t, port, password);
  await whenLive(studio, ice);
  await titleAtIcecast('Artist 2 - Title 2', 'the song at the server that came back');
  assertTone(await decode(`http://127.0.0.1:${port}/live`, { seconds: 2 }), 'icecast again');
  await assertNowhere(studio, [password], [ice]);
});

async function probe(file) {
  const { format, streams } = JSON.parse(
    execFileSync('ffprobe', ['-v', 'error', '-show_format', '-show_streams', '-of', 'json', file]),
  );
  return { seconds: Number(format.duration), codec: streams[0].codec_name };
}

/** Gone, or a zombie that nobody reaps. */
function ended(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

const recordings = (folder) =>
  fs.existsSync(folder) ? fs.readdirSync(folder).map((name) => path.join(folder, name)) : [];

test('a recording output finishes its file when stopped, closed or killed with the studio', async (t) => {
  const studio = await onAir(t);
  const folder = path.join(tempFolder(t), 'logger %d');
  const ids = {};
  for (const codec of ['aac', 'mp3']) {
    ids[codec] = await addOutput(studio, {
      platform: 'record',
      name: `Logger ${codec}`,
      audio: { codec },
      record: { folder: path.join(folder, codec), prefix: codec },
    });
  }
  // The record flag of start-all picks recordings, which no stream start-all touches.
  assert.deepEqual(await studio.call('outputs:startAll'), []);
  for (const id of Object.values(ids)) await studio.call('outputs:start', { id });
  for (const id of Object.values(ids)) {
    await until(async () => (await statusOf(studio, id)).timeSec >= 4, 'four seconds recorded');
  }
  for (const id of Object.values(ids)) await studio.call('outputs:stop', { id });
  for (const id of Object.values(ids)) {
    await until(async () => (await statusOf(studio, id)).state === 'idle', 'the recording closed');
  }
  for (const codec of ['aac', 'mp3']) {
    const [file] = recordings(path.join(folder, codec));
    assert.ok(file.endsWith(codec === 'aac' ? '.m4a' : '.mp3'), file);
    const { seconds, codec: found } = await probe(file);
    assert.equal(found, codec);
    assert.ok(seconds >= 3.5, `${codec}: ${seconds} s`);
    assertTone(await decode(file), codec);
  }

  // The orderly stop waits for a recording to close its file.
  const closing = path.join(folder, 'closing');
  const closed = await addOutput(studio, {
    platform: 'record',
    audio: { codec: 'aac' },
    record: { folder: closing },
  });
  await studio.call('outputs:start', { id: closed });
  await until(async () => (await statusOf(studio, closed)).timeSec >= 3, 'three seconds recorded');
  await studio.stop('SIGTERM');
  assert.ok((await probe(recordings(closing)[0])).seconds >= 2.5);
  await studio.start();

  // After a crash the encoder reads the end of its input and finishes the file itself.
  const crashed = path.join(folder, 'crash');
  const id = await addOutput(studio, {
    platform: 'record',
    audio: { codec: 'aac' },
    record: { folder: crashed },
  });
  await studio.call('outputs:start', { id });
  await until(async () => (await statusOf(studio, id)).timeSec >= 3, 'three seconds recorded');
  const [pid] = encoderPids(studio, crashed);
  await studio.stop('SIGKILL');
  await until(() => ended(pid), 'the encoder to finish');
  const [file] = recordings(crashed);
  const { seconds } = await probe(file);
  assert.ok(seconds >= 2.5, `after the crash: ${seconds} s`);
  assertTone(await decode(file), 'after the crash');
});

test('without FFmpeg every start says so and the programme goes on', async (t) => {
  const studio = await onAir(t, { env: { PATH: tempFolder(t) } });
  const id = await addOutput(studio, { platform: 'udp', host: '127.0.0.1', port: 9 });
  await assert.rejects(studio.call('outputs:start', { id }), {
    message: 'FFmpeg not found — set its location in Settings',
  });
  assert.deepEqual(await studio.call('outputs:startAll'), [
    { id, error: 'FFmpeg not found — set its location in Settings' },
  ]);
  assert.deepEqual(await studio.call('outputs:status'), {});
  const snapshot = await studio.screen.snapshot((s) => s.np?.title === 'Title 1');
  assert.deepEqual(snapshot.outputs, {});
});
