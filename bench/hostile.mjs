// Hostile input for a long run: wrong parameters for random requests from every role, mutated
// HTTP requests on both ports, random WebSocket frames on every socket and waves of stalled
// connections, all at once. Every 30 s it prints the studio's memory, threads and descriptors and
// one screen's round trip; at the end, every request that hung or failed inside the studio.
//   node bench/hostile.mjs [minutes] [seed]     (SOLVANE_PRESET picks the build, release by default)
// HOSTILE_PARTS picks some of "requests,http,frames,stalls" (all by default).
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  badFrames,
  badRequests,
  climbingPaths,
  frame,
  methodNames,
  parameterKeys,
  randomSource,
  rawConnection,
  upgradeRequest,
  wrongParams,
  wrongValues,
} from '../tests/support/hostile.mjs';
import { pairedComputers, prepareStudio, tempFolder } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

const MINUTES = Number(process.argv[2] ?? 5);
const SEED = Number(process.argv[3] ?? Date.now() % 1e9);
const ROLES = ['presenter', 'producer', 'scheduler', 'traffic', 'recorder', 'dj'];
const ANSWER_MS = 30_000;
const IN_FLIGHT = 8;
const PARTS = (process.env.HOSTILE_PARTS ?? 'requests,http,frames,stalls').split(',');

const random = randomSource(SEED);
const counts = { requests: 0, http: 0, frames: 0, stalled: 0 };
const faults = [];
/** What each screen is waiting for, told when the studio dies under it. */
const inFlight = new Set();
const deadline = performance.now() + MINUTES * 60_000;
const running = () => performance.now() < deadline;

function within(promise, ms) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve('late'), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

async function requests(screen, role, methods, keys, values) {
  // Nobody reads this screen's events; they would pile up here.
  screen.events = { push: () => 0, find: () => undefined };
  const one = async () => {
    while (running()) {
      const method = random.pick(methods);
      const params = wrongParams(random, keys, values);
      const asked = `${role} ${method} ${String(JSON.stringify(params)).slice(0, 300)}`;
      inFlight.add(asked);
      const answer = await within(
        screen.call(method, params).then(
          () => 'ok',
          (error) => error.message,
        ),
        ANSWER_MS,
      );
      if (answer !== 'closed') inFlight.delete(asked);
      ++counts.requests;
      if (answer === 'late' || /^The request failed/.test(answer)) {
        faults.push(`${role} ${method} ${String(JSON.stringify(params)).slice(0, 200)}: ${answer}`);
      }
      if (answer === 'closed') return;
    }
  };
  await Promise.all(Array.from({ length: IN_FLIGHT }, one));
}

/** A valid request with a few of its bytes changed, dropped, repeated or cut short. */
function mutated(text) {
  const bytes = [...Buffer.from(text)];
  for (let n = 1 + Math.floor(random.next() * 6); n > 0; --n) {
    const at = Math.floor(random.next() * bytes.length);
    const roll = random.next();
    if (roll < 0.3) bytes[at] = Math.floor(random.next() * 256);
    else if (roll < 0.5) bytes.splice(at, 1);
    else if (roll < 0.7)
      bytes.splice(at, 0, ...bytes.slice(at, at + 1 + Math.floor(random.next() * 4000)));
    else if (roll < 0.8) bytes.length = at;
    else bytes.splice(at, 0, ...Buffer.from(random.pick(['\r\n', ':', ' ', '\0', '%', '..', '/'])));
  }
  return Buffer.from(bytes);
}

async function http(studio) {
  const targets = [
    '/',
    '/listen',
    '/ui/js/app.js',
    '/api/public/nowplaying',
    '/guide.ics',
    '/ws',
    ...climbingPaths.map((p) => `/ui/${p}`),
  ];
  while (running()) {
    const port = random.pick([studio.port, studio.publicPort]);
    const cookie = random.next() < 0.5 ? `Cookie: ${studio.cookie}\r\n` : '';
    const valid =
      `GET ${random.pick(targets)} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\n${cookie}` +
      `Range: bytes=${Math.floor(random.next() * 100)}-\r\nConnection: close\r\n\r\n`;
    const bytes = random.next() < 0.2 ? random.pick(badRequests(port))[1] : mutated(valid);
    const connection = rawConnection(port);
    connection.socket.end(bytes);
    if ((await within(connection.ended, ANSWER_MS)) === 'late') {
      faults.push(`HTTP on ${port} left open: ${JSON.stringify(String(bytes).slice(0, 120))}`);
      connection.socket.destroy();
    }
    ++counts.http;
  }
}

function randomFrame() {
  if (random.next() < 0.3) return [random.pick(badFrames)[1]].flat();
  const payload = Buffer.from(
    Array.from({ length: Math.floor(random.next() * 300) }, () => Math.floor(random.next() * 256)),
  );
  const options = {
    fin: random.next() < 0.8,
    mask: random.next() < 0.9,
    rsv: random.next() < 0.1 ? 1 : 0,
  };
  return [frame(random.pick([0, 1, 2, 8, 9, 10, 3, 15]), payload, options)];
}

async function frames(studio, cookies) {
  const sockets = [
    ['/ws', studio.cookie],
    ['/ws/dj', cookies.dj],
    ['/ws/monitor', cookies.producer],
    ['/ws/phone?line=0', cookies.producer],
  ];
  while (running()) {
    const [target, cookie] = random.pick(sockets);
    const connection = rawConnection(studio.port);
    connection.socket.write(upgradeRequest(target, cookie, studio.port));
    for (let n = Math.floor(random.next() * 6); n >= 0; --n) {
      for (const piece of randomFrame()) connection.socket.write(piece);
    }
    // Whatever the studio makes of them, it ends the socket once this side goes.
    await sleep(20);
    connection.socket.end();
    if ((await within(connection.ended, ANSWER_MS)) === 'late') {
      faults.push(`a socket on ${target} stayed open after its peer left`);
      connection.socket.destroy();
    }
    ++counts.frames;
  }
}

async function stalls(studio) {
  while (running()) {
    const stalled = [];
    for (let i = 0; i < 200; ++i) {
      const port = random.pick([studio.port, studio.publicPort]);
      const connection = rawConnection(port);
      if (random.next() < 0.5) {
        connection.socket.write('GET /listen HTTP/1.1\r\nHost: x\r\nX-Slow: ');
      } else {
        connection.socket.pause();
        connection.socket.write('GET /ui/js/app.js HTTP/1.1\r\nHost: x\r\n\r\n'.repeat(20));
      }
      stalled.push(connection);
    }
    counts.stalled += stalled.length;
    await sleep(5_000);
    for (const { socket } of stalled) socket.destroy();
    await sleep(1_000);
  }
}

async function watch(studio, screen) {
  const descriptors = () => fs.readdirSync(`/proc/${studio.process.pid}/fd`).length;
  const started = performance.now();
  while (running()) {
    const asked = performance.now();
    const answered = await within(
      screen.call('studio:snapshot').then(() => 'ok'),
      ANSWER_MS,
    );
    if (answered === 'late') faults.push('the watching screen got no answer');
    const minutes = ((performance.now() - started) / 60_000).toFixed(1);
    console.log(
      `${minutes} min: RSS ${(studio.status('VmRSS') / 1024).toFixed(1)} MiB, ` +
        `${studio.status('Threads')} threads, ${descriptors()} descriptors, round trip ` +
        `${(performance.now() - asked).toFixed(1)} ms; ${JSON.stringify(counts)}`,
    );
    await sleep(30_000);
  }
}

const run = new Run();
try {
  const { devices, cookies } = pairedComputers(ROLES);
  const studio = await prepareStudio(run, { documents: { security: { devices } } });
  // Relative paths resolve here, where nothing may land: not in the tree the run started from.
  const workingFolder = tempFolder(run);
  studio.spawnOptions = { cwd: workingFolder };
  await studio.start();
  studio.process.on('exit', (code, signal) => {
    if (!signal) return;
    console.log(`the studio ended with ${signal}, waiting for:`);
    for (const asked of inFlight) console.log(`  ${asked}`);
  });
  console.log(`hostile input for ${MINUTES} min, seed ${SEED}`);
  // An output that keeps failing with its secret, which must stay out of every log and reply.
  const secret = `hostile & secret ${SEED}`;
  const { id: output } = await studio.call('outputs:save', {
    o: { platform: 'icecast', name: 'Unreachable', host: '127.0.0.1', port: 9, mount: 'x' },
    secret,
  });
  await studio.call('outputs:start', { id: output });
  const secrets = [secret, encodeURIComponent(secret), ...Object.values(cookies)];
  const methods = methodNames().filter((m) => !['security:setPin', 'app:closeAllow'].includes(m));
  const keys = parameterKeys();
  const trap = tempFolder(run);
  const watcher = await studio.connect();
  const work = [watch(studio, watcher)];
  if (PARTS.includes('http')) work.push(http(studio));
  if (PARTS.includes('frames')) work.push(frames(studio, cookies));
  if (PARTS.includes('stalls')) work.push(stalls(studio));
  if (PARTS.includes('requests')) {
    // The studio's own screens may write where they name; the others nowhere.
    work.push(requests(studio.screen, 'studio', methods, keys, wrongValues(tempFolder(run))));
    for (const role of ROLES) {
      const screen = await studio.connect(cookies[role]);
      work.push(requests(screen, role, methods, keys, wrongValues(trap, { beyond: true })));
    }
  }
  await Promise.all(work);
  for (const { args } of studio.children()) {
    if (secrets.some((hidden) => args.join(' ').includes(hidden))) {
      faults.push(`a secret in a child's arguments: ${args.join(' ').slice(0, 200)}`);
    }
  }
  const replies = JSON.stringify([
    await studio.call('outputs:log', { id: output }),
    await studio.call('outputs:status'),
    await studio.call('log:recent'),
  ]);
  const log = studio.fileLog();
  for (const [place, text] of [
    ['log', log],
    ['reply', replies],
  ]) {
    if (secrets.some((hidden) => text.includes(hidden))) faults.push(`a secret in a ${place}`);
  }
  const strays = fs.readdirSync(workingFolder);
  if (strays.length) faults.push(`files in the studio's working folder: ${strays.join(', ')}`);
  const written = fs.readdirSync(trap);
  if (written.length)
    faults.push(`files written where a request named them: ${written.join(', ')}`);
  console.log(`${JSON.stringify(counts)}; ${faults.length} faults`);
  for (const fault of faults.slice(0, 50)) console.log(`  ${fault}`);
  const errors = log.split('\n').filter((line) => /\[(ERROR|WARN)\]/.test(line));
  // One line of each kind: the numbers and quoted names told apart by nothing else.
  const kinds = new Map();
  for (const line of errors) {
    const kind = line
      .slice(20)
      .replace(/\d+/g, 'N')
      .replace(/"[^"]*"/g, '"…"');
    kinds.set(kind, (kinds.get(kind) ?? 0) + 1);
  }
  console.log(`${errors.length} errors and warnings in the studio's log, of these kinds:`);
  for (const [kind, count] of kinds) console.log(`  ${count} × ${kind.slice(0, 300)}`);
  await studio.stop();
} finally {
  await run.end();
}
