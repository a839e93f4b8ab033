// The listener server through the running studio: ffmpeg plays every mount and the HLS output,
// titles arrive in the MP3 stream, the limit and the return key hold, and listeners that take
// nothing give up their places.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { decode, excerpt, levelAt, makeTone } from '../support/audio.mjs';
import { prepareStudio, tempFolder, until } from '../support/studio.mjs';

const TONE = 440;

async function toneLibrary(t) {
  const file = await makeTone(path.join(tempFolder(t), 'tone.flac'), {
    frequency: TONE,
    seconds: 300,
  });
  const song = {
    id: 'tone',
    path: file,
    kind: 'music',
    category: 'Pop',
    title: "It's a Tone",
    artist: 'The Sines',
    duration: 300,
    playable: true,
    missing: false,
  };
  return { tracks: { tone: song } };
}

/** A listener on the public port: the head as text, and the body as it arrives. */
function listen(studio, target, { headers = {}, version = '1.1', method = 'GET' } = {}) {
  const socket = net.connect({ host: '127.0.0.1', port: studio.publicPort });
  const lines = Object.entries(headers).map(([name, value]) => `${name}: ${value}\r\n`);
  socket.write(`${method} ${target} HTTP/${version}\r\nHost: x\r\n${lines.join('')}\r\n`);
  const stream = { socket, head: null, body: Buffer.alloc(0), ended: false };
  let received = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    if (stream.head !== null) {
      stream.body = Buffer.concat([stream.body, chunk]);
      return;
    }
    received = Buffer.concat([received, chunk]);
    const end = received.indexOf('\r\n\r\n');
    if (end < 0) return;
    stream.head = received.subarray(0, end).toString();
    stream.body = received.subarray(end + 4);
  });
  socket.on('error', () => {}).on('close', () => (stream.ended = true));
  stream.header = (name) =>
    new RegExp(`^${name}: (.*)$`, 'im').exec(stream.head ?? '')?.[1] ?? undefined;
  stream.close = () => socket.destroy();
  return stream;
}

async function answer(studio, target) {
  const response = await fetch(`${studio.publicUrl}${target}`);
  return { status: response.status, headers: response.headers, text: await response.text() };
}

const stats = (studio) => studio.call('server:stats');

async function onAir(t, documents = {}) {
  const studio = await prepareStudio(t, {
    documents: {
      library: await toneLibrary(t),
      settings: { normalize: { on: false }, stationName: 'Test FM', tagline: 'Sines all day' },
      ...documents,
    },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['tone'] });
  assert.equal(await studio.call('deck:next'), true);
  await studio.screen.snapshot((s) => s.np?.title === "It's a Tone");
  return studio;
}

test('ffmpeg plays every mount and the HLS output, and a late listener decodes the Opus mount', async (t) => {
  const studio = await onAir(t);
  const all = await until(async () => {
    const now = await stats(studio);
    return now.hls === 'live' && now.mounts.every((m) => m.state === 'live') && now;
  }, 'every encoder live');
  assert.deepEqual(
    all.mounts.map((m) => [m.path, m.codec, m.bitrate]),
    [
      ['live.mp3', 'mp3', 128],
      ['live.aac', 'aac', 96],
      ['live.opus', 'opus', 64],
    ],
  );

  // Joined once the header pages have long left the newest bytes.
  const early = listen(studio, '/live.opus');
  t.after(() => early.close());
  await until(() => early.body.length > 3 * 65536, 'the Opus stream past three windows');

  for (const mount of ['live.mp3', 'live.aac', 'live.opus']) {
    const samples = await decode(`${studio.publicUrl}/${mount}`, { seconds: 4 });
    const tail = excerpt(samples, 1.5);
    assert.ok(levelAt(tail, TONE) > -30, `${mount} carries the tone: ${levelAt(tail, TONE)} dB`);
    assert.ok(levelAt(tail, TONE) - levelAt(tail, 1000) > 30, `${mount} carries nothing else`);
  }
  await until(async () => (await answer(studio, '/hls/live.m3u8')).text.includes('live_00002.ts'));
  const hls = await decode(`${studio.publicUrl}/hls/live.m3u8`, { seconds: 4 });
  assert.ok(levelAt(excerpt(hls, 1), TONE) > -30, 'HLS carries the tone');

  const nowPlaying = JSON.parse((await answer(studio, '/api/public/nowplaying')).text);
  assert.equal(nowPlaying.station, 'Test FM');
  assert.equal(nowPlaying.hls, '/hls/live.m3u8');
  assert.equal(nowPlaying.nowPlaying.title, "It's a Tone");
  assert.deepEqual(
    nowPlaying.streams.map((s) => s.url),
    ['/live.mp3', '/live.aac', '/live.opus'],
  );
  assert.ok(nowPlaying.listeners >= 1, 'the early listener counts');
});

test('the MP3 mount weaves the title in for players that ask, to HTTP/1.0 too, across an encoder restart', async (t) => {
  // Headers drop control characters; a description that is not plain ASCII is left out.
  const studio = await onAir(t, {
    settings: {
      normalize: { on: false },
      stationName: 'Test\u0007 FM',
      tagline: 'Sines \u2014 all day',
    },
  });
  await until(async () => (await stats(studio)).mounts[0].state === 'live', 'the MP3 encoder');

  const woven = listen(studio, '/live.mp3', { headers: { 'Icy-MetaData': ' 1 ' }, version: '1.0' });
  t.after(() => woven.close());
  await until(() => woven.body.length > 16001 + 64, 'the first metadata block');
  assert.match(woven.head, /^HTTP\/1\.[01] 200 /);
  assert.equal(woven.header('icy-metaint'), '16000');
  assert.equal(woven.header('icy-name'), 'Test FM');
  assert.equal(woven.header('icy-description'), undefined);
  assert.equal(woven.header('icy-br'), '128');
  assert.equal(woven.header('Content-Type'), 'audio/mpeg');
  assert.equal(woven.header('Content-Length'), undefined);
  assert.equal(woven.header('Transfer-Encoding'), undefined);
  const length = woven.body[16000] * 16;
  const block = woven.body
    .subarray(16001, 16001 + length)
    .toString()
    .replace(/\0+$/, '');
  assert.equal(block, "StreamTitle='The Sines - It\u2019s a Tone';");

  const plain = listen(studio, '/live.opus', { headers: { 'icy-metadata': '1' } });
  t.after(() => plain.close());
  await until(() => plain.body.length > 4, 'the Opus stream');
  assert.equal(plain.header('icy-metaint'), undefined);
  assert.equal(plain.body.subarray(0, 4).toString(), 'OggS');

  const head = listen(studio, '/live.mp3', { method: 'HEAD' });
  await until(() => head.ended, 'the end of the HEAD answer');
  assert.equal(head.header('Content-Type'), 'audio/mpeg');
  assert.equal(head.body.length, 0);
  const counted = await stats(studio);
  assert.equal(counted.listeners, 2, 'HEAD counts nobody');
  assert.equal(counted.mounts[0].listeners, 1);

  // An encoder that dies is started again, and its listeners stay and go on.
  const encoder = execFileSync('pgrep', ['-P', studio.process.pid, '-f', 'libmp3lame']);
  process.kill(Number(String(encoder).trim()), 'SIGKILL');
  await until(async () => (await stats(studio)).mounts[0].state === 'reconnecting', 'a restart');
  const before = woven.body.length;
  await until(async () => (await stats(studio)).mounts[0].state === 'live', 'live again');
  await until(() => woven.body.length > before + 32000, 'audio after the restart');
  assert.equal(woven.ended, false);
  assert.equal((await stats(studio)).mounts[0].listeners, 1);
});

test('the limit holds for the public mounts, and the return mount needs its key', async (t) => {
  const studio = await onAir(t);
  const saved = await studio.call('server:save', {
    cfg: { maxListeners: 1, returnFeed: { enabled: true } },
    returnKey: 'return-key-1',
  });
  assert.deepEqual(saved, { restartRequired: false });
  await until(async () => (await stats(studio)).mounts.length === 4, 'the return mount');

  const first = listen(studio, '/live.mp3');
  t.after(() => first.close());
  await until(() => first.body.length > 0, 'the first listener');
  const full = await answer(studio, '/live.aac');
  assert.deepEqual([full.status, full.text], [503, 'Server full']);

  for (const key of ['', '?key=return-key-2', '?key=wrong']) {
    const refused = await answer(studio, `/return.mp3${key}`);
    assert.deepEqual([refused.status, refused.text], [403, 'Return feed key required'], key);
  }
  const back = listen(studio, '/return.mp3?key=return-key-1');
  t.after(() => back.close());
  await until(() => back.head !== null, 'the return mount');
  assert.match(back.head, /^HTTP\/1\.1 200 /);
  const counted = await stats(studio);
  assert.equal(counted.listeners, 1, 'the return mount does not count');
  assert.equal(counted.mounts.find((m) => m.path === 'return.mp3').protected, true);

  // A restart replaces every mount and ends its listeners; the interface waits for a new start.
  assert.deepEqual(await studio.call('server:save', { cfg: { lan: false } }), {
    restartRequired: true,
  });
  await until(() => first.ended && back.ended, 'the replaced mounts to end their listeners');
  assert.equal((await answer(studio, '/Live.mp3')).status, 404);
});

/** The status of a new listener's answer; the listener leaves at once. */
async function statusOf(studio, target) {
  const probe = listen(studio, target);
  await until(() => probe.head !== null || probe.ended, 'an answer');
  probe.close();
  return Number(/^HTTP\/1\.1 (\d+)/.exec(probe.head ?? '')?.[1]);
}

test('listeners that take nothing give their places up, and one that takes little keeps its own', async (t) => {
  const studio = await onAir(t, { server: { maxListeners: 3 } });
  await until(async () => (await stats(studio)).mounts[0].state === 'live', 'the MP3 encoder');

  // Takes a quarter of the stream: it loses most chunks, never all.
  const slow = listen(studio, '/live.mp3');
  t.after(() => slow.close());
  await until(() => slow.head !== null, 'the slow listener');
  slow.socket.pause();
  const pace = setInterval(() => slow.socket.read(1000), 250);
  t.after(() => clearInterval(pace));
  const stalled = [listen(studio, '/live.mp3'), listen(studio, '/live.aac')];
  for (const listener of stalled) {
    t.after(() => listener.close());
    await until(() => listener.head !== null, 'a listener that never reads');
    listener.socket.pause();
  }
  assert.equal((await stats(studio)).listeners, 3);
  assert.equal(await statusOf(studio, '/live.opus'), 503);

  await until(
    async () => (await stats(studio)).listeners === 1,
    'the listeners that take nothing to be let go',
    120_000,
  );
  assert.equal(await statusOf(studio, '/live.opus'), 200);
  const had = slow.body.length;
  await until(() => slow.body.length > had + 4000, 'the slow listener still served');
  assert.equal(slow.ended, false);
  assert.equal((await stats(studio)).mounts[0].listeners, 1);
});

test('HLS file names are checked before anything is read', async (t) => {
  const studio = await prepareStudio(t, { documents: { server: { enabled: false } } });
  await studio.start();
  const cases = [
    ['/hls/a-b.ts', 400],
    ['/hls/a..b.ts', 400],
    ['/hls/..%2Flive.m3u8', 400],
    ['/hls/missing_00001.ts', 404],
    ['/live.mp3', 404],
  ];
  for (const [target, status] of cases) {
    assert.equal((await answer(studio, target)).status, status, target);
  }
  assert.deepEqual(await stats(studio), { hls: null, listeners: 0, mounts: [] });

  // A return key the vault could not keep is an error, not a key that is gone after a restart.
  const vault = path.join(studio.data, 'vault.json');
  fs.rmSync(vault, { force: true });
  fs.mkdirSync(path.join(vault, 'in the way'), { recursive: true });
  await assert.rejects(studio.call('server:save', { cfg: {}, returnKey: 'return-key-1' }));
  assert.equal((await studio.call('app:boot')).returnKeySet, false);
});
