// Hostile input: wrong parameters for every request as every role, malformed HTTP on both ports,
// broken WebSocket frames, damaged media and playlists, and connections that stall. The studio
// must answer each with an error or a default, and go on: no crash, hang, file outside its
// folder or secret in a reply or a log.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { execFileSync } from 'node:child_process';
import { makeTone } from '../support/audio.mjs';
import {
  badFrames,
  badRanges,
  badRequests,
  climbingPaths,
  deepJson,
  frame,
  methodNames,
  parameterKeys,
  randomSource,
  rawConnection,
  upgradeRequest,
  wrongParams,
  wrongValues,
} from '../support/hostile.mjs';
import { pairedComputers, prepareStudio, tempFolder, until } from '../support/studio.mjs';

const SECRET = 'hostile-secret-Qm7v2Zx';
const ROLES = ['presenter', 'producer', 'scheduler', 'traffic', 'recorder', 'dj'];
/** A request that has no answer in this time has hung: every one is answered at once. */
const ANSWER_MS = 30_000;

/** A studio with one computer paired for each role and a secret in its vault. */
async function hostileStudio(t) {
  const { devices, cookies } = pairedComputers(ROLES);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  // Relative paths resolve here, so that whatever they write can be found.
  studio.cwd = tempFolder(t);
  studio.spawnOptions = { cwd: studio.cwd };
  await studio.start();
  const output = { platform: 'icecast', name: 'Out', host: '127.0.0.1', port: 9, mount: '/x' };
  await studio.call('outputs:save', { o: output, secret: SECRET });
  studio.cookies = cookies;
  return studio;
}

/** Reads a file of /proc, or gives '' when its thread or process has gone meanwhile. */
function procText(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

/** The studio's children that still send to `address`: the listener server's run on. */
function encodersTo(pid, address) {
  return fs
    .readdirSync(`/proc/${pid}/task`)
    .flatMap((task) => procText(`/proc/${pid}/task/${task}/children`).trim().split(' '))
    .filter((child) => child && procText(`/proc/${child}/cmdline`).includes(address));
}

/** Every raw text the socket receives, so that a secret is looked for in what was really sent. */
function recordTexts(screen, texts) {
  screen.socket.on('message', (data) => texts.push(String(data)));
}

function answerOf(screen, method, params) {
  const answer = screen.call(method, params).then(
    (result) => ({ result }),
    (error) => ({ error: error.message }),
  );
  let timer;
  const hang = new Promise((resolve) => {
    timer = setTimeout(() => resolve({ hung: true }), ANSWER_MS);
  });
  return Promise.race([answer, hang]).finally(() => clearTimeout(timer));
}

/** Files under a folder, by path relative to it. */
function filesUnder(folder) {
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder, { recursive: true }).map(String);
}

function assertNoSecretInFiles(folder, except) {
  for (const name of filesUnder(folder)) {
    if (name.startsWith(except)) continue;
    let text;
    try {
      text = fs.readFileSync(path.join(folder, name), 'latin1');
    } catch (error) {
      // A folder, or a document's temporary copy renamed into place since the listing: the
      // document itself is read.
      if (error.code === 'EISDIR' || error.code === 'ENOENT') continue;
      throw error;
    }
    assert.ok(!text.includes(SECRET), `the secret is in ${name}`);
  }
}

test('every request, as every role, answers wrong parameters and keeps its secrets', async (t) => {
  const studio = await hostileStudio(t);
  // The studio's own screens may write where they name; the others nowhere.
  const studioTrap = tempFolder(t);
  const trap = tempFolder(t);
  const values = { studio: wrongValues(studioTrap), other: wrongValues(trap, { beyond: true }) };
  const keys = parameterKeys();
  // Setting a PIN would lock the rest of the run away from the methods.
  const methods = methodNames().filter((m) => !['security:setPin', 'app:closeAllow'].includes(m));
  assert.ok(methods.length > 100, `only ${methods.length} methods found`);
  const texts = [];
  const screens = { studio: studio.screen };
  recordTexts(studio.screen, texts);
  for (const role of ROLES) {
    screens[role] = await studio.connect(studio.cookies[role]);
    recordTexts(screens[role], texts);
  }

  const faults = [];
  const random = randomSource(1409);
  await Promise.all(
    Object.entries(screens).map(async ([role, screen]) => {
      const rounds = role === 'studio' ? 12 : 3;
      for (const method of methods) {
        const given = values[role === 'studio' ? 'studio' : 'other'];
        const batch = Array.from({ length: rounds }, () => wrongParams(random, keys, given));
        const answers = await Promise.all(batch.map((params) => answerOf(screen, method, params)));
        answers.forEach((answer, i) => {
          const fault = answer.hung || /^The request failed/.test(answer.error ?? '');
          if (fault) faults.push({ role, method, params: batch[i], answer });
        });
      }
    }),
  );
  const shown = faults.map(({ role, method, params, answer }) => {
    const text = JSON.stringify(params) ?? String(params);
    return `${role} ${method} ${text.slice(0, 160)} → ${JSON.stringify(answer).slice(0, 160)}`;
  });
  assert.deepEqual(shown, []);

  // Requests the socket reader itself has to refuse.
  studio.screen.socket.send(deepJson(100_000));
  studio.screen.socket.send(
    `{"id":1,"m":"app:boot","p":${deepJson(5000, '{"a":', '}').replace(/\{"a":\}+$/, '')}`,
  );
  studio.screen.socket.send('{"id":"x","m":"app:boot","p":{"a":1e999999}}');
  assert.equal(typeof (await studio.call('app:boot')), 'object');

  assert.ok(!texts.some((text) => text.includes(SECRET)), 'the secret reached a screen');
  assertNoSecretInFiles(studio.data, 'vault');
  assert.deepEqual(filesUnder(studio.cwd), [], 'relative paths wrote beside the studio');
  assert.deepEqual(filesUnder(trap), [], 'a computer wrote a file where it named one');
  for (const file of ['/hostile-out', '/tmp/hostile-out.m3u']) {
    assert.ok(!fs.existsSync(file), `a climbing path wrote ${file}`);
  }
});

/** Sends bytes and gives the status of the answer (0 for none) once the studio closes. */
async function statusOf(port, bytes) {
  const connection = rawConnection(port);
  connection.socket.write(bytes);
  connection.socket.end();
  await connection.ended;
  const head = connection.received().toString('latin1');
  return Number(/^HTTP\/1\.1 (\d{3})/.exec(head)?.[1] ?? 0);
}

test('malformed HTTP on both ports is refused, and files stay inside their folders', async (t) => {
  const studio = await hostileStudio(t);
  const media = tempFolder(t);
  await makeTone(path.join(media, 'tone.wav'), { seconds: 1 });
  await studio.call('library:addFolder', { path: media, name: 'Media' });
  const [track] = (
    await until(
      async () =>
        (await studio.call('library:list')).tracks.length &&
        (await studio.call('library:list')).tracks,
    )
  ).map((row) => row.id);

  for (const port of [studio.port, studio.publicPort]) {
    for (const [what, bytes] of badRequests(port)) {
      const status = await statusOf(port, bytes);
      assert.ok(status === 0 || (status >= 400 && status < 500), `${what} on ${port}: ${status}`);
    }
  }

  const passwd = fs.readFileSync('/etc/passwd', 'utf8').split('\n')[0];
  const vault = fs.readdirSync(studio.data).find((name) => name.startsWith('vault'));
  const targets = [
    ...climbingPaths.flatMap((p) => [`/ui/${p}`, `/api/media/${p}`, `/hls/${p}`]),
    ...climbingPaths.map((p) => `/api/rec/file?dir=${p}&file=${p}`),
    ...climbingPaths.map((p) => `/api/asrun.csv?date=${p}`),
    `/api/rec/file?dir=..&file=${vault}`,
  ];
  for (const [port, cookie] of [
    [studio.port, studio.cookie],
    [studio.publicPort, null],
  ]) {
    for (const target of targets) {
      const request = `GET ${target} HTTP/1.0\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`;
      const connection = rawConnection(port);
      connection.socket.write(request);
      await connection.ended;
      const answer = connection.received().toString('latin1');
      assert.ok(!answer.includes(passwd), `${target} on ${port} gave /etc/passwd`);
      assert.ok(!/^HTTP\/1\.1 5/.test(answer), `${target} on ${port}: ${answer.slice(0, 40)}`);
    }
  }

  for (const range of badRanges) {
    const answer = await studio.rawRequest(
      `GET /api/media/${track} HTTP/1.0\r\nCookie: ${studio.cookie}\r\nRange: ${range}\r\n\r\n`,
    );
    assert.match(answer, /^HTTP\/1\.1 (200|206|400|416)/, `the range ${range}`);
  }
  assert.equal(typeof (await studio.call('app:boot')), 'object');
});

async function openSocket(studio, target, cookie) {
  const connection = rawConnection(studio.port);
  connection.socket.write(upgradeRequest(target, cookie, studio.port));
  await until(() => connection.received().includes('\r\n\r\n'), `the answer to ${target}`);
  const head = connection.received().toString('latin1');
  return { connection, upgraded: head.startsWith('HTTP/1.1 101') };
}

test('broken WebSocket frames end only their own socket', async (t) => {
  const studio = await hostileStudio(t);
  const sockets = ['/ws', '/ws/dj', '/ws/monitor', '/ws/phone?line=0'];
  const cookies = [studio.cookie, studio.cookies.dj, studio.cookies.producer];
  let opened = 0;
  for (const target of sockets) {
    for (const [what, bytes] of badFrames) {
      for (const cookie of cookies) {
        const { connection, upgraded } = await openSocket(studio, target, cookie);
        if (!upgraded) {
          connection.socket.destroy();
          continue;
        }
        ++opened;
        for (const piece of [bytes].flat()) connection.socket.write(piece);
        const ended = await Promise.race([
          connection.ended.then(() => true),
          until(() => false, what, 15_000).catch(() => false),
        ]);
        assert.ok(ended, `${what} on ${target} left the socket open`);
        break;
      }
    }
  }
  assert.ok(opened >= sockets.length * badFrames.length, `only ${opened} sockets opened`);

  // A request in three fragments, with a ping between them, is one request.
  const { connection } = await openSocket(studio, '/ws', studio.cookie);
  const request = '{"id":77,"m":"studio:snapshot"}';
  connection.socket.write(frame(1, request.slice(0, 10), { fin: false }));
  connection.socket.write(frame(9, 'ping'));
  connection.socket.write(frame(0, request.slice(10, 20), { fin: false }));
  connection.socket.write(frame(0, request.slice(20)));
  await until(() => connection.received().includes('"id":77'), 'the reply to the fragments');
  connection.socket.destroy();
  assert.equal(typeof (await studio.call('app:boot')), 'object');
});

test('slow and silent connections hold up no screen, and their descriptors are given back', async (t) => {
  const studio = await hostileStudio(t);
  const { pid } = studio.process;
  const descriptors = () => fs.readdirSync(`/proc/${pid}/fd`).length;
  const before = { threads: studio.status('Threads'), descriptors: descriptors() };

  const stalled = [];
  for (const port of [studio.port, studio.publicPort]) {
    for (let i = 0; i < 150; ++i) {
      // Half a request line, never finished.
      const slow = rawConnection(port);
      slow.socket.write('GET /listen HTTP/1.1\r\nHost: x\r\nX-Slow: ');
      stalled.push(slow);
      // A whole request whose answer is never read.
      const deaf = rawConnection(port);
      deaf.socket.pause();
      deaf.socket.write('GET /ui/js/app.js HTTP/1.1\r\nHost: x\r\n\r\n'.repeat(50));
      stalled.push(deaf);
    }
  }
  await Promise.all(stalled.map(({ connected }) => connected));
  await until(() => descriptors() >= before.descriptors + 300, 'the stalled connections');

  for (let i = 0; i < 20; ++i)
    assert.equal(typeof (await studio.call('studio:snapshot')), 'object');
  const listen = await fetch(`${studio.publicUrl}/listen`);
  assert.equal(listen.status, 200);
  // The pool may grow a little under the load; a thread for each connection would be hundreds.
  const threads = studio.status('Threads');
  assert.ok(threads < before.threads + stalled.length / 4, `${threads} threads`);

  for (const { socket } of stalled) socket.destroy();
  await until(() => descriptors() <= before.descriptors + 10, 'the descriptors given back');
});

test('damaged media files and playlists are passed over by the scan and the import', async (t) => {
  const studio = await hostileStudio(t);
  const media = tempFolder(t);
  await makeTone(path.join(media, 'good.wav'), { seconds: 1 });
  const huge = 'T'.repeat(100_000);
  await makeTone(path.join(media, 'tags.mp3'), { seconds: 1, tags: { title: huge, artist: huge } });
  const good = fs.readFileSync(path.join(media, 'good.wav'));
  fs.writeFileSync(path.join(media, 'cut.wav'), good.subarray(0, 60));
  fs.writeFileSync(path.join(media, 'empty.flac'), '');
  fs.writeFileSync(
    path.join(media, 'noise.mp3'),
    Buffer.from(Array.from({ length: 9000 }, (_, i) => (i * 97) % 256)),
  );
  // An ID3 tag that claims 256 MB.
  fs.writeFileSync(
    path.join(media, 'id3.mp3'),
    Buffer.from([0x49, 0x44, 0x33, 4, 0, 0, 0x7f, 0x7f, 0x7f, 0x7f, 1, 2]),
  );
  fs.writeFileSync(path.join(media, 'list.mp3'), `#EXTM3U\n/etc/passwd\nhttp://127.0.0.1:9/x\n`);
  execFileSync('mkfifo', [path.join(media, 'pipe.mp3')]);
  fs.symlinkSync('.', path.join(media, 'loop'));
  fs.symlinkSync('/etc/passwd', path.join(media, 'passwd.mp3'));
  fs.symlinkSync('/dev/zero', path.join(media, 'zero.wav'));

  await studio.call('library:addFolder', { path: media, name: 'Damaged' });
  await studio.screen.event('library:changed');
  const { tracks } = await studio.call('library:list');
  const playable = tracks
    .filter((track) => track.playable)
    .map((track) => track.file)
    .sort();
  assert.deepEqual(playable, ['good.wav', 'tags.mp3']);

  const lists = tempFolder(t);
  const entries = [
    '../../../../../../etc/passwd',
    `${media}/pipe.mp3`,
    `${media}/good.wav`,
    `${media}/noise.mp3`,
    'x'.repeat(300_000),
    '/dev/zero',
    `${media}/\u0000.wav`,
    ...Array(6000).fill(`${media}/tags.mp3`),
  ];
  fs.writeFileSync(path.join(lists, 'bad.m3u'), `#EXTM3U\n${entries.join('\r\n')}\n`);
  fs.writeFileSync(
    path.join(lists, 'bad.pls'),
    `[playlist]\nFile1=${media}/good.wav\nFile2=\nFile=\nNumberOfEntries=-1\n`,
  );
  fs.writeFileSync(path.join(lists, 'latin.m3u'), Buffer.from([0x23, 0xe9, 0x0a]));
  const imported = await studio.call('playlist:importM3U', { path: path.join(lists, 'bad.m3u') });
  assert.ok(imported.trackIds.length <= 5000);
  const pls = await studio.call('playlist:importM3U', { path: path.join(lists, 'bad.pls') });
  assert.equal(pls.trackIds.length, 1);
  await assert.rejects(studio.call('playlist:importM3U', { path: path.join(lists, 'latin.m3u') }));
  // A pipe named as a playlist is refused, without waiting for a writer.
  await assert.rejects(studio.call('playlist:importM3U', { path: `${media}/pipe.mp3` }), {
    message: /^Not a file/,
  });
  assert.equal(typeof (await studio.call('app:boot')), 'object');
});

test('outputs saved and removed while others start and stop them keep the studio up', async (t) => {
  const studio = await hostileStudio(t);
  const screens = [studio.screen, await studio.connect(), await studio.connect()];
  const output = (i) => ({ platform: 'udp', name: `Out ${i}`, host: '127.0.0.1', port: 9 });
  // Ids long enough to be kept: a shorter one is replaced, and every save would add an output.
  const ids = ['out-a', 'out-b', 'out-c'];
  const calls = [];
  for (let i = 0; i < 3000; ++i) {
    const screen = screens[i % screens.length];
    // Every kind of call meets every id.
    const id = ids[Math.floor(i / 6) % ids.length];
    const asked = [
      () => screen.call('outputs:save', { o: { ...output(i), id } }),
      () => screen.call('outputs:remove', { id }),
      () => screen.call('outputs:start', { id }),
      () => screen.call('outputs:startAll'),
      () => screen.call('outputs:stopAll'),
      () => screen.call('outputs:list'),
    ][i % 6];
    calls.push(asked().catch((error) => error.message));
  }
  const answers = await Promise.all(calls);
  assert.deepEqual(
    answers.filter((answer) => /^The request failed|^closed/.test(answer)),
    [],
  );
  assert.equal(typeof (await studio.call('outputs:status')), 'object');
  // Whatever the race left running, the last stop of all ends every encoder.
  await studio.call('outputs:stopAll');
  const pid = studio.process.pid;
  const left = () => encodersTo(pid, '127.0.0.1:9');
  await until(() => left().length === 0, 'no encoder left after the last stop');
});
