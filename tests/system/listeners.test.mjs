// The listener server through the running studio: ffmpeg plays every mount and the HLS output,
// titles arrive in the MP3 stream, the limit and the return key hold, listeners that read too
// slowly stay and skip ahead until a newcomer needs a place, and listeners that take nothing go.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { decode, excerpt, levelAt, makeTone } from '../support/audio.mjs';
import { reach, studioIn, twoComputers } from '../support/network.mjs';
import { prepareStudio, startProcess, tempFolder, until } from '../support/studio.mjs';

const run = promisify(execFile);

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

/**
 * The studio on one computer of two, on air unless `documents` disable the server; its studio and
 * public ports reach it through this computer's loopback. The other computer's system holds little
 * for a reader, as a phone's does: what a reader took shows at once in what it acknowledges.
 */
async function onAirBehindCable(t, documents) {
  const [studioComputer, listenerComputer] = await twoComputers(t);
  await run('ip', [
    ...['netns', 'exec', listenerComputer.name],
    ...['sysctl', '-q', '-w', 'net.ipv4.tcp_rmem=4096 16384 16384'],
  ]);
  const studio = await prepareStudio(t, {
    documents: {
      library: await toneLibrary(t),
      settings: { normalize: { on: false } },
      ...documents,
    },
  });
  studio.launcher = ['ip', 'netns', 'exec', studioComputer.name];
  await reach(t, studioComputer, studio.port);
  await reach(t, studioComputer, studio.publicPort);
  await studio.start();
  if (documents.server?.enabled !== false) {
    await studio.call('rundown:insert', { items: ['tone'] });
    await studio.call('deck:next');
    await until(async () => (await stats(studio)).mounts[0]?.state === 'live', 'the MP3 encoder');
  }
  return { studio, studioComputer, listenerComputer };
}

/**
 * Readers on `computer` of the studio's public port, each "{how} {target} [{bytes a second}]":
 * "keeps" reads all that comes, "reads" that many bytes a second, "stalled" nothing after the
 * first bytes. Each asks for in-band titles, and keeps its body in `folder`. `state()` gives what
 * each has read, its status and whether it has ended; `body(i)` what reader i has read.
 */
function readersOn(t, computer, host, port, folder, asks) {
  const code = `
    const fs = require('node:fs');
    const net = require('node:net');
    const [host, port, folder, ...asks] = process.argv.slice(1);
    const readers = asks.map((ask, i) => {
      const [how, target, rate] = ask.split(' ');
      const file = folder + '/' + i;
      fs.writeFileSync(file, '');
      const socket = net.connect({ host, port: Number(port) });
      const reader = { status: 0, bytes: 0, ended: false };
      const keep = (chunk) => {
        reader.bytes += chunk.length;
        fs.appendFileSync(file, chunk);
      };
      socket.once('data', (chunk) => {
        reader.status = Number(chunk.subarray(9, 12).toString());
        keep(chunk);
        if (how === 'keeps') socket.on('data', keep);
        else socket.pause();
      });
      socket.on('error', () => {}).on('close', () => (reader.ended = true));
      if (how === 'reads') {
        setInterval(() => {
          const chunk = socket.read(Number(rate) / 4);
          if (chunk) keep(chunk);
        }, 250);
      }
      socket.write('GET ' + target + ' HTTP/1.1\\r\\nHost: studio\\r\\nIcy-MetaData: 1\\r\\n\\r\\n');
      return reader;
    });
    setInterval(() => console.log(JSON.stringify(readers)), 200);`;
  const child = startProcess(
    t,
    'ip',
    ['netns', 'exec', computer.name, process.execPath, '-e', code, host, port, folder, ...asks],
    { stdio: ['ignore', 'pipe', 'inherit'] },
  );
  let latest = asks.map(() => ({ status: 0, bytes: 0, ended: false }));
  createInterface(child.stdout).on('line', (line) => (latest = JSON.parse(line)));
  const body = (i) => {
    const all = fs.readFileSync(path.join(folder, String(i)));
    return all.subarray(all.indexOf('\r\n\r\n') + 4);
  };
  return { state: () => latest, body };
}

/** The audio of a body with in-band titles every 16,000 bytes, and the titles it carried. */
function unweave(body) {
  const audio = [];
  const titles = [];
  let at = 0;
  while (at + 16000 < body.length) {
    audio.push(body.subarray(at, at + 16000));
    const length = 16 * body[at + 16000];
    const block = body.subarray(at + 16001, at + 16001 + length);
    if (length > 0 && block.length === length) {
      const text = block.toString().replace(/\0+$/, '');
      assert.match(text, /^StreamTitle='.*';$/, 'a title block where one is due');
      titles.push(text.slice(13, -2));
    }
    at += 16001 + length;
  }
  audio.push(body.subarray(at));
  return { audio: Buffer.concat(audio), titles };
}

/**
 * The MPEG audio frames of `audio`, which must begin with one, or with the encoder's ID3 tag when
 * it began with the encoder; the last may be cut.
 */
function mp3Frames(audio) {
  const rates = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
  let frames = 0;
  let at = 0;
  if (audio.subarray(0, 3).toString() === 'ID3') {
    at = 10 + [6, 7, 8, 9].reduce((size, i) => (size << 7) | audio[i], 0);
  }
  while (at + 4 <= audio.length) {
    const [sync, version, info] = audio.subarray(at, at + 3);
    const head = audio.subarray(at, at + 4).toString('hex');
    assert.ok(
      sync === 0xff && (version & 0xfe) === 0xfa,
      `an MPEG-1 layer III frame at ${at}: ${head}`,
    );
    const rate = rates[info >> 4] * 1000;
    const sampleRate = [44100, 48000, 32000][(info >> 2) & 3];
    assert.ok(rate > 0 && sampleRate, `a frame header at ${at}`);
    at += Math.floor((144 * rate) / sampleRate) + ((info >> 1) & 1);
    frames += 1;
  }
  return frames;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, i) => {
  let value = i << 24;
  for (let bit = 0; bit < 8; ++bit)
    value = value & 0x80000000 ? (value << 1) ^ 0x04c11db7 : value << 1;
  return value >>> 0;
});
function oggCrc(bytes) {
  let crc = 0;
  for (const byte of bytes) crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ byte) & 0xff]) >>> 0;
  return crc;
}

/** The Ogg pages of `body`, which must begin with one and check; the last may be cut. */
function oggPages(body) {
  const pages = [];
  let at = 0;
  while (at + 27 <= body.length) {
    assert.equal(body.subarray(at, at + 4).toString(), 'OggS', `an Ogg page at ${at}`);
    const segments = body[at + 26];
    if (at + 27 + segments > body.length) break;
    let length = 27 + segments;
    for (let i = 0; i < segments; ++i) length += body[at + 27 + i];
    if (at + length > body.length) break;
    const page = Buffer.from(body.subarray(at, at + length));
    const crc = page.readUInt32LE(22);
    page.writeUInt32LE(0, 22);
    assert.equal(oggCrc(page), crc, `the page at ${at} checks`);
    pages.push({ sequence: page.readUInt32LE(18), begins: (page[5] & 2) !== 0 });
    at += length;
  }
  return pages;
}

test('a listener that reads too slowly stays with whole frames and pages; at the limit the furthest behind gives way, and one that takes nothing goes', async (t) => {
  const { studio, studioComputer, listenerComputer } = await onAirBehindCable(t, {
    server: { maxListeners: 6 },
  });
  // 128 kbit/s is 16,000 bytes a second. At a quarter of it a reader is further behind than the
  // mount holds (40 s, and what the systems hold for it) after some 80 s, and skips.
  const readers = readersOn(
    t,
    listenerComputer,
    studioComputer.address,
    studio.publicPort,
    tempFolder(t),
    [
      'keeps /live.mp3',
      'reads /live.mp3 14400',
      'reads /live.mp3 8000',
      'reads /live.mp3 4000',
      'keeps /live.opus',
      'stalled /live.aac',
    ],
  );
  await until(() => readers.state().every((r) => r.status === 200), 'every listener in');
  assert.equal((await stats(studio)).listeners, 6);

  // Nobody waits for a place: only the one that takes nothing goes, after half a minute. (Paused,
  // its socket does not notice.)
  const listening = async (path) =>
    (await stats(studio)).mounts.find((m) => m.path === path).listeners;
  await until(
    async () => (await listening('live.aac')) === 0,
    'the listener that takes nothing to go',
    60_000,
  );
  await until(
    () => readers.state()[2].bytes > 100 * 8000,
    'the listener at half the rate to read for 100 s',
    150_000,
  );
  assert.deepEqual(
    readers
      .state()
      .map((r) => r.ended)
      .slice(0, 5),
    [false, false, false, false, false],
    'the listeners that read, however slowly, are all still there',
  );
  assert.equal((await stats(studio)).listeners, 5);
  for (const i of [0, 1, 2, 3]) {
    const { audio, titles } = unweave(readers.body(i));
    assert.ok(mp3Frames(audio) > 500, `reader ${i} has whole frames`);
    assert.ok(titles.includes('The Sines - It\u2019s a Tone'), `reader ${i} has the title`);
  }
  assert.ok(oggPages(readers.body(4)).length > 3, 'the Opus reader has whole pages');

  // The places full, a newcomer gets the place of the one furthest behind.
  const sixth = listen(studio, '/live.aac');
  t.after(() => sixth.close());
  await until(() => sixth.head !== null, 'the sixth listener');
  assert.match(sixth.head, /^HTTP\/1\.1 200 /);
  assert.equal(await statusOf(studio, '/live.aac'), 200);
  await until(async () => (await listening('live.mp3')) === 3, 'the furthest behind to go');
  assert.equal(await listening('live.opus'), 1);
  // The others are still served: each reads more than the systems held for it.
  const had = readers.state().map((r) => r.bytes);
  await until(
    () => [0, 1, 2].every((i) => readers.state()[i].bytes > had[i] + 65536),
    'the listeners less far behind served',
  );
  assert.deepEqual(
    readers
      .state()
      .map((r) => r.ended)
      .slice(0, 3),
    [false, false, false],
  );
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
  const { hls, listeners, mounts } = await stats(studio);
  assert.deepEqual({ hls, listeners, mounts }, { hls: null, listeners: 0, mounts: [] });

  // A return key the vault could not keep is an error, not a key that is gone after a restart.
  const vault = path.join(studio.data, 'vault.json');
  fs.rmSync(vault, { force: true });
  fs.mkdirSync(path.join(vault, 'in the way'), { recursive: true });
  await assert.rejects(studio.call('server:save', { cfg: {}, returnKey: 'return-key-1' }));
  assert.equal((await studio.call('app:boot')).returnKeySet, false);
});

test('an HLS reader who cannot keep up is let go, and one who reads gets the whole segment', async (t) => {
  const { studio, studioComputer, listenerComputer } = await onAirBehindCable(t, {
    server: { enabled: false },
  });
  // Ten seconds at 320 kbit/s would be a fifth of it.
  const segment = Buffer.alloc(2 << 20, 0x47);
  const folder = path.join(studio.env.TMPDIR, `kestrava-solvane-${studio.port}`, 'hls');
  fs.writeFileSync(path.join(folder, 'live_00001.ts'), segment);

  const readers = readersOn(
    t,
    listenerComputer,
    studioComputer.address,
    studio.publicPort,
    tempFolder(t),
    ['reads /hls/live_00001.ts 4000'],
  );
  await until(() => readers.state()[0].status === 200, 'the slow reader');
  const whole = await fetch(`${studio.publicUrl}/hls/live_00001.ts`);
  assert.equal(whole.headers.get('content-type'), 'video/mp2t');
  assert.equal(whole.headers.get('content-length'), String(segment.length));
  assert.ok(segment.equals(Buffer.from(await whole.arrayBuffer())), 'the whole segment');

  await until(() => readers.state()[0].ended, 'the slow reader to be let go', 90_000);
  const { bytes } = readers.state()[0];
  assert.ok(bytes < segment.length / 4, `${bytes} bytes read`);
});

/**
 * Connections from `computer` to the public port, each asking for `target` and reading nothing
 * after the first bytes of the answer. `answered()` resolves once each has had an answer or was
 * closed; `closed()` reads what is left and counts those that the studio has closed.
 */
function crowd(t, computer, host, port, count, target) {
  const code = `
    const net = require('node:net');
    const [host, port, count, target] = process.argv.slice(1);
    const sockets = [];
    const ask = () => new Promise((resolve) => {
      const socket = net.connect({ host, port: Number(port) });
      socket.once('data', () => socket.pause() && resolve());
      socket.on('error', () => {}).on('close', resolve);
      socket.write('GET ' + target + ' HTTP/1.1\\r\\nHost: studio\\r\\n\\r\\n');
      sockets.push(socket);
    });
    (async () => {
      // In small groups, each answered before the next: not all at once, when those still
      // waiting for their request would make room for each other.
      for (let i = 0; i < Number(count); i += 10) {
        await Promise.all(Array.from({ length: Math.min(10, count - i) }, ask));
      }
      console.log('answered');
    })();
    process.stdin.on('data', () => {
      // A paused socket notices its end only when it reads again.
      for (const socket of sockets) socket.resume();
      setTimeout(() => console.log(sockets.filter((s) => s.destroyed).length), 1000);
    });`;
  const child = startProcess(
    t,
    'ip',
    ['netns', 'exec', computer.name, process.execPath, '-e', code, host, port, count, target],
    { stdio: ['pipe', 'pipe', 'inherit'] },
  );
  const lines = createInterface(child.stdout);
  const next = () => once(lines, 'line').then(([line]) => line);
  const answered = next();
  return {
    answered,
    closed: async () => {
      await answered;
      child.stdin.write('\n');
      return Number(await next());
    },
  };
}

/** Whether a screen's socket opens; false when the studio turns it away. */
function screenOpens(studio) {
  const socket = studio.socket('/ws');
  return new Promise((resolve) => {
    socket.once('open', () => resolve(true) || socket.close());
    socket.once('close', () => resolve(false));
  });
}

test('segments that nobody reads give way to a screen and a listener, and are let go after 30 s', async (t) => {
  const [studioComputer, listenerComputer] = await twoComputers(t);
  // Small enough to fill.
  const studio = await studioIn(t, studioComputer, 300);
  // Far more than the system holds for a peer that reads nothing.
  const segment = Buffer.alloc(2 << 20, 0x47);
  const folder = path.join(studio.env.TMPDIR, `kestrava-solvane-${studio.port}`, 'hls');
  fs.writeFileSync(path.join(folder, 'live_00001.ts'), segment);
  const descriptors = () => fs.readdirSync(`/proc/${studio.process.pid}/fd`).length;
  // Only the screen's own socket, and no answered request kept open for a while, so that the crowd
  // finds every other place free.
  const screenPort = ['state', 'established', `( sport = :${studio.port} )`];
  const ss = ['netns', 'exec', studioComputer.name, 'ss', '-Htn', ...screenPort];
  await until(
    async () => (await run('ip', ss)).stdout.trim().split('\n').length === 1,
    'the connections of the start to close',
  );
  const before = descriptors();

  const stalled = crowd(
    t,
    listenerComputer,
    studioComputer.address,
    studio.publicPort,
    300,
    '/hls/live_00001.ts',
  );
  await stalled.answered;
  await until(() => screenOpens(studio), 'a new screen to get in');
  const nowPlaying = `fetch('http://${studioComputer.address}:${studio.publicPort}/api/public/nowplaying')
    .then((answer) => console.log(answer.status), () => console.log('refused'))`;
  const listenerGetsIn = async () => {
    const ask = ['netns', 'exec', listenerComputer.name, process.execPath, '-e', nowPlaying];
    const { stdout } = await run('ip', ask);
    return stdout.trim() === '200';
  };
  await until(listenerGetsIn, 'a new listener from the same address to get in');

  await until(() => descriptors() <= before + 5, 'the connections that take nothing to be let go');
  assert.equal(await stalled.closed(), 300);
  assert.equal(await screenOpens(studio), true);
});
