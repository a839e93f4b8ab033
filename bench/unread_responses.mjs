// Answers that their peers never read.
//   guide: 300 GET /guide.ics at once from this computer, with 2,000 daily events in the guide,
//     never read: the studio's memory over a minute, and what became of the 300.
//   segments: 3,300 GET of the current HLS segment (10 s at 320 kbit/s) from 40 addresses of
//     another computer (a network namespace) with 4 KB receive buffers, never read, which then
//     knocks on for 45 s, the studio under a limit of 4,096 descriptors: what it holds, and whether
//     a request from this computer, a new listener and /api/public/nowplaying from the other
//     computer's own address get in.
//   loopback: 3,500 connections from this computer that send nothing, on both ports, the closed
//     ones opened again every 5 s, the studio under a limit of 4,096 descriptors: whether a
//     listener and /pair from the other computer, and new and established screens of the
//     studio's own window (its launch session), get in, and what the studio holds.
//   readers: 3,300 connections from one address of another network to both ports, each sending
//     300 pipelined GET /pair or GET /listen and reading 4 KB a second, those closed opened again
//     a second later, the studio under a limit of 4,096 descriptors: whether the studio window's
//     new screens, a new listener and /pair from an address of another network get in.
//   node bench/unread_responses.mjs guide|segments|loopback|readers
//     (as root; SOLVANE_PRESET: the build)
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import {
  OTHER_ADDRESSES,
  Run,
  STUDIO_ADDRESS,
  addDailyShows,
  ask,
  inNetworkOfItsOwn,
  listenFor,
  otherComputer,
  startPlayingStudio,
} from './run.mjs';
import { PROGRAM, Screen } from '../tests/support/studio.mjs';

const HERE = fileURLToPath(import.meta.url);
const GUIDE_EVENTS = 2000;
const GUIDE_REQUESTS = 300;
const SEGMENT_REQUESTS = 3300;
const CROWD_ADDRESSES = 40;
const WORKERS = 4;
const DESCRIPTORS = 4096;
const WATCH_MS = 90_000;
/** Each worker of the crowd opens one more this often, for this long. */
const KNOCK_EVERY_MS = 20;
const KNOCK_FOR_MS = 45_000;
const LOOPBACK_IDLE = 3500;
const LOOPBACK_AGAIN_MS = 5000;
const LOOPBACK_WATCH_MS = 60_000;
const READERS = 3300;
const READER_WORKERS = 4;
const PIPELINED = 300;
/** Each reader takes this much every `READ_EVERY_MS`: 4 KB a second. */
const READ_BYTES = 1024;
const READ_EVERY_MS = 250;
const READERS_AGAIN_MS = 1000;
/** The readers' one address, of a network of its own. */
const READERS_NETWORK = '10.201.0';
const READERS_ADDRESS = `${READERS_NETWORK}.2`;
const READERS_PROBES = 11;
const READERS_PROBE_EVERY_MS = 5000;

const seconds = (ms) => (ms / 1000).toFixed(1);
const load = () =>
  os
    .loadavg()
    .map((n) => n.toFixed(1))
    .join(' ');
const megabytes = (pid) =>
  Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
const descriptors = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;
/** The processor time that the process has spent, in seconds. */
const cpuSeconds = (pid) => {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};

/** The status line of the first answer to `request`, or how the connection ended without one. */
function firstAnswer(host, port, request, localAddress) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port, localAddress });
    socket.setTimeout(5000, () => resolve('no answer in 5 s') || socket.destroy());
    socket.once('data', (chunk) => resolve(chunk.subarray(0, 12).toString()) || socket.destroy());
    socket.on('error', (error) => resolve(error.code)).on('close', () => resolve('closed'));
    socket.write(request);
  });
}

/** A connection that sends `request` and reads nothing after the first bytes of the answer. */
function unreadRequest(held, i, { host, port, request, addresses = [undefined] }) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port, localAddress: addresses[i % addresses.length] });
    const entry = { socket, status: 'closed' };
    held.push(entry);
    socket.once('data', (chunk) => {
      socket.pause();
      entry.status = chunk.subarray(9, 12).toString();
      resolve();
    });
    socket.on('error', () => {}).on('close', resolve);
    socket.write(request);
  });
}

/**
 * `count` of them, in groups of 100, each group answered before the next. Gives the count of each
 * first answer.
 */
async function unreadRequests(held, count, target) {
  for (let i = 0; i < count; i += 100) {
    const group = Array.from({ length: Math.min(100, count - i) }, (_, j) => i + j);
    await Promise.all(group.map((j) => unreadRequest(held, j, target)));
  }
  const statuses = {};
  for (const { status } of held) statuses[status] = (statuses[status] ?? 0) + 1;
  return Object.entries(statuses)
    .map(([status, n]) => `${n} ${status}`)
    .join(', ');
}

/** Of the unread connections, how many the studio has closed, and how many it still holds. */
async function closedOf(held) {
  // A paused socket notices its end only when it reads again.
  for (const { socket } of held) socket.resume();
  await sleep(2000);
  const closed = held.filter(({ socket }) => socket.destroyed).length;
  return { closed, open: held.length - closed };
}

async function guide(run, scratch) {
  execFileSync('ip', ['link', 'set', 'lo', 'up']);
  const studio = await startPlayingStudio(run, scratch, { server: {} });
  const today = new Date().toISOString().slice(0, 10);
  await addDailyShows(studio, GUIDE_EVENTS, today);
  const feed = await fetch(`${studio.publicUrl}/guide.ics`);
  const size = (await feed.arrayBuffer()).byteLength;
  const { pid } = studio.process;
  const before = megabytes(pid);
  console.log(
    `/guide.ics is ${(size / 1e6).toFixed(1)} MB; the studio holds ${before.toFixed(0)} MB`,
  );
  const held = [];
  const start = performance.now();
  const request = 'GET /guide.ics HTTP/1.1\r\nHost: studio\r\n\r\n';
  const opening = unreadRequests(held, GUIDE_REQUESTS, {
    host: '127.0.0.1',
    port: studio.publicPort,
    request,
  });
  let peak = before;
  while (performance.now() - start < 60_000) {
    peak = Math.max(peak, megabytes(pid));
    await sleep(250);
  }
  console.log(
    `${GUIDE_REQUESTS} never-reading GET /guide.ics: ${await opening}; over a minute the studio ` +
      `grew by ${(peak - before).toFixed(0)} MB at its peak, ${(megabytes(pid) - before).toFixed(0)} ` +
      `MB at the end; ${(await closedOf(held)).closed} of them closed by the studio; load ${load()}`,
  );
}

/** A command that starts the studio under the bench's limit of descriptors. */
function limitedProgram(scratch) {
  const limited = path.join(scratch, 'limited');
  const limit = `--nofile=${DESCRIPTORS}:${DESCRIPTORS}`;
  fs.writeFileSync(limited, `#!/bin/sh\nexec prlimit ${limit} -- "${PROGRAM}" "$@"\n`);
  fs.chmodSync(limited, 0o755);
  return limited;
}

/** Rejects once `ms` have passed. */
const within = (ms, work) =>
  Promise.race([
    work,
    sleep(ms).then(() => {
      throw new Error(`nothing in ${ms / 1000} s`);
    }),
  ]);

/** Whether a new socket of the studio's own window opens and answers. */
async function newScreen(studio) {
  const screen = new Screen(studio.socket('/ws'));
  try {
    await within(5000, once(screen.socket, 'open'));
    await within(5000, screen.call('server:stats'));
    return 'HTTP/1.1 101';
  } catch (error) {
    return error.message;
  } finally {
    screen.socket.terminate();
  }
}

/**
 * Asks every probe at once, round after round while `more()`, and tells how each fared. Gives the
 * most descriptors the studio held between rounds.
 */
async function probeRounds(probes, { pid, since, more, everyMs }) {
  const tally = Object.fromEntries(Object.keys(probes).map((what) => [what, { in: 0, out: 0 }]));
  let peak = descriptors(pid);
  while (more()) {
    const answers = await Promise.all(Object.values(probes).map((probe) => probe()));
    for (const [i, what] of Object.keys(probes).entries()) {
      const got = / (200|101)\b/.test(answers[i]);
      ++tally[what][got ? 'in' : 'out'];
      tally[what].first ??= got ? since() : undefined;
      if (!got) tally[what].last = `${answers[i]}`.trim();
    }
    peak = Math.max(peak, descriptors(pid));
    await sleep(everyMs);
  }
  for (const [what, { in: got, out, first, last }] of Object.entries(tally)) {
    const refusal = out ? `; turned away ${out} times ("${last}")` : '';
    console.log(
      `  ${what}: in ${got} of ${got + out} tries${first ? `, first at ${first} s` : ''}${refusal}`,
    );
  }
  return peak;
}

async function loopback(run, scratch) {
  const workers = await otherComputer(run, HERE, 2);
  // Of this computer: joins no other namespace.
  const flood = spawn(process.execPath, [HERE, '--worker'], {
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
  });
  run.after(() => flood.kill('SIGKILL'));
  await once(flood, 'message');
  const studio = await startPlayingStudio(run, scratch, { program: limitedProgram(scratch) });
  const { pid } = studio.process;
  console.log(
    `the studio holds ${descriptors(pid)} descriptors, ${megabytes(pid).toFixed(0)} MB; load ${load()}`,
  );
  const start = performance.now();
  const spent = cpuSeconds(pid);
  const since = () => seconds(performance.now() - start);
  const target = { host: '127.0.0.1', ports: [studio.port, studio.publicPort] };
  const opened = await ask(flood, { idle: { ...target, count: LOOPBACK_IDLE } });
  console.log(
    `${LOOPBACK_IDLE} connections from this computer that send nothing, ${opened} connected in ${since()} s, ` +
      `each closed one opened again every ${LOOPBACK_AGAIN_MS / 1000} s; the studio holds ` +
      `${descriptors(pid)} descriptors`,
  );
  const probes = {
    [`a new listener from ${OTHER_ADDRESSES[1]}`]: async () =>
      (await ask(workers[0], { listen: { host: STUDIO_ADDRESS, port: studio.publicPort } }))
        .status || 'closed',
    [`/pair from ${OTHER_ADDRESSES[1]}`]: () =>
      ask(workers[1], { pair: { host: STUDIO_ADDRESS, port: studio.port } }),
    "a new screen of the studio's own window": () => newScreen(studio),
    "the studio window's established screen": () =>
      within(5000, studio.call('server:stats')).then(
        () => 'HTTP/1.1 101',
        (error) => error.message,
      ),
  };
  const peak = await probeRounds(probes, {
    pid,
    since,
    more: () => performance.now() - start < LOOPBACK_WATCH_MS,
    everyMs: 1000,
  });
  const end = await ask(flood, { stop: true });
  console.log(
    `after ${since()} s: the flood opened ${end.opened}, the studio closed ${end.closed}; at most ` +
      `${peak} descriptors; the studio ${megabytes(pid).toFixed(0)} MB, ` +
      `${((100 * (cpuSeconds(pid) - spent)) / ((performance.now() - start) / 1000)).toFixed(0)} % ` +
      `of a core; load ${load()}`,
  );
}

async function segments(run, scratch) {
  const workers = await otherComputer(run, HERE, WORKERS);
  const inOther = (...args) =>
    execFileSync('nsenter', ['-t', String(workers[0].pid), '-n', ...args]);
  const crowd = Array.from({ length: CROWD_ADDRESSES }, (_, i) => `10.200.0.${10 + i}`);
  for (const address of crowd) inOther('ip', 'addr', 'add', `${address}/24`, 'dev', 'other0');
  // Every socket of the other computer takes in at most this much at a time: the least that the
  // system lets a namespace set, near enough to the 1 KB of the crowd this stands for.
  inOther('sysctl', '-q', '-w', 'net.ipv4.tcp_rmem=4096 4096 4096');

  const limited = limitedProgram(scratch);
  // Segments larger than the system takes in for a peer that reads nothing, as a station's are.
  const server = { hls: { bitrate: 320, segment: 10 } };
  const studio = await startPlayingStudio(run, scratch, { server, program: limited });
  const { pid } = studio.process;
  // A whole segment: the first ones are short.
  const latest = async () => {
    const list = await (await fetch(`${studio.publicUrl}/hls/live.m3u8`)).text().catch(() => '');
    const names = list.match(/live_\d+\.ts/g) ?? [];
    return names.length >= 3 && names.pop();
  };
  let segment;
  while (!(segment = await latest())) await sleep(500);
  const size = (await (await fetch(`${studio.publicUrl}/hls/${segment}`)).arrayBuffer()).byteLength;
  console.log(
    `the studio holds ${descriptors(pid)} descriptors, ${megabytes(pid).toFixed(0)} MB; load ${load()}`,
  );

  const request = `GET /hls/${segment} HTTP/1.1\r\nHost: studio\r\n\r\n`;
  const each = SEGMENT_REQUESTS / WORKERS;
  const target = { host: STUDIO_ADDRESS, port: studio.publicPort, request, addresses: crowd };
  const start = performance.now();
  const since = () => seconds(performance.now() - start);
  const opened = await Promise.all(
    workers.map((worker) => ask(worker, { crowd: { ...target, count: each } })),
  );
  console.log(
    `${SEGMENT_REQUESTS} never-reading GET /hls/${segment} (${(size / 1000).toFixed(0)} kB) from ${CROWD_ADDRESSES} addresses, in ` +
      `${since()} s: ${opened.join('; ')}; the studio holds ${descriptors(pid)} descriptors, ` +
      `${megabytes(pid).toFixed(0)} MB`,
  );

  const probes = {
    'a request to the studio port from this computer': () =>
      firstAnswer('127.0.0.1', studio.port, 'GET / HTTP/1.0\r\n\r\n'),
    [`/api/public/nowplaying from ${OTHER_ADDRESSES[1]}`]: () =>
      ask(workers[0], { first: { host: STUDIO_ADDRESS, port: studio.publicPort } }),
    // Each worker answers one order at a time.
    [`a new listener from ${OTHER_ADDRESSES[1]}`]: async () =>
      (await ask(workers[1], { listen: { host: STUDIO_ADDRESS, port: studio.publicPort } })).status,
  };
  const firstIn = {};
  let refused = 0;
  let rounds = 0;
  let peak = descriptors(pid);
  while (performance.now() - start < WATCH_MS) {
    const at = since();
    const answers = await Promise.all(Object.values(probes).map((probe) => probe()));
    ++rounds;
    for (const [i, what] of Object.keys(probes).entries()) {
      // Any answer at all: what a crowd does to others is to leave them none.
      if (/^HTTP\/1\.[01] /.test(answers[i])) firstIn[what] ??= at;
      else ++refused;
    }
    peak = Math.max(peak, descriptors(pid));
    if (Math.round(performance.now() - start) % 10_000 < 1000) {
      console.log(`  ${at} s: ${descriptors(pid)} descriptors, ${megabytes(pid).toFixed(0)} MB`);
    }
    await sleep(1000);
  }
  for (const what of Object.keys(probes)) {
    console.log(`  ${what}: ${what in firstIn ? `in at ${firstIn[what]} s` : 'never in'}`);
  }
  const ends = await Promise.all(workers.map((worker) => ask(worker, { check: true })));
  const sum = (key) => ends.reduce((total, end) => total + end[key], 0);
  console.log(
    `${refused} of ${rounds * 3} probes turned away; at most ${peak} descriptors; after ` +
      `${since()} s, of the crowd's ${sum('open') + sum('closed')} connections (it knocked for ` +
      `${KNOCK_FOR_MS / 1000} s more) ${sum('open')} still open; ${descriptors(pid)} descriptors; ` +
      `load ${load()}`,
  );
}

async function readers(run, scratch) {
  const workers = await otherComputer(run, HERE, 2 + READER_WORKERS);
  const inOther = (...args) =>
    execFileSync('nsenter', ['-t', String(workers[0].pid), '-n', ...args]);
  inOther('ip', 'addr', 'add', `${READERS_ADDRESS}/24`, 'dev', 'other0');
  execFileSync('ip', ['route', 'add', `${READERS_NETWORK}.0/24`, 'dev', 'studio0']);
  // Small enough that the readers' pace, not the system's buffers, sets what the studio writes.
  inOther('sysctl', '-q', '-w', 'net.ipv4.tcp_rmem=4096 4096 4096');
  const studio = await startPlayingStudio(run, scratch, { program: limitedProgram(scratch) });
  const { pid } = studio.process;
  console.log(
    `the studio holds ${descriptors(pid)} descriptors, ${megabytes(pid).toFixed(0)} MB; load ${load()}`,
  );
  const start = performance.now();
  const since = () => seconds(performance.now() - start);
  const asking = (target) => `GET ${target} HTTP/1.1\r\nHost: studio\r\n\r\n`.repeat(PIPELINED);
  const targets = [
    { port: studio.port, request: asking('/pair') },
    { port: studio.publicPort, request: asking('/listen') },
  ];
  const order = {
    host: STUDIO_ADDRESS,
    targets,
    count: READERS / READER_WORKERS,
    localAddress: READERS_ADDRESS,
  };
  const crowd = workers.slice(2);
  const opened = await Promise.all(crowd.map((worker) => ask(worker, { readers: order })));
  console.log(
    `${READERS} readers from ${READERS_ADDRESS} (${PIPELINED} pipelined GET /pair or /listen each, ` +
      `${(READ_BYTES * 1000) / READ_EVERY_MS / 1024} KB a second), ${opened.reduce((a, b) => a + b)} ` +
      `connected in ${since()} s; the studio holds ${descriptors(pid)} descriptors`,
  );
  const probes = {
    "a new screen of the studio's own window": () => newScreen(studio),
    [`a new listener from ${OTHER_ADDRESSES[1]}`]: async () =>
      (await ask(workers[0], { listen: { host: STUDIO_ADDRESS, port: studio.publicPort } }))
        .status || 'closed',
    [`/pair from ${OTHER_ADDRESSES[1]}`]: () =>
      ask(workers[1], { pair: { host: STUDIO_ADDRESS, port: studio.port } }),
  };
  let rounds = 0;
  const peak = await probeRounds(probes, {
    pid,
    since,
    more: () => rounds++ < READERS_PROBES,
    everyMs: READERS_PROBE_EVERY_MS,
  });
  const ends = await Promise.all(crowd.map((worker) => ask(worker, { stop: true })));
  const sum = (key) => ends.reduce((total, end) => total + end[key], 0);
  console.log(
    `after ${since()} s: the readers opened ${sum('opened')}, the studio closed ${sum('closed')}, ` +
      `${sum('open')} still open; at most ${peak} descriptors; the studio ` +
      `${megabytes(pid).toFixed(0)} MB; load ${load()}`,
  );
}

async function main() {
  const mode = process.argv[2] ?? 'segments';
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  console.log(`load ${load()}`);
  try {
    await { guide, segments, loopback, readers }[mode](run, scratch);
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- The other computer: the crowd from its many addresses, the probes from its second one.
function serveAsWorker() {
  const held = [];
  // Of this computer: connections that send nothing, counted once connected.
  const idle = new Set();
  const counts = { opened: 0, closed: 0 };
  let again;
  let toppingUp = false;
  const openIdle = (host, port) =>
    new Promise((resolve) => {
      const socket = net.connect({ host, port });
      socket.on('connect', () => idle.add(socket) && ++counts.opened && resolve());
      socket.on('error', resolve).on('close', () => {
        if (idle.delete(socket) && again) ++counts.closed;
        resolve();
      });
    });
  /** Opens as many as are missing, once, in groups of 200. */
  const topUp = async ({ host, ports, count }) => {
    if (toppingUp) return;
    toppingUp = true;
    const missing = count - idle.size;
    for (let i = 0; i < missing; i += 200) {
      const group = Array.from({ length: Math.min(200, missing - i) }, (_, j) => i + j);
      await Promise.all(group.map((j) => openIdle(host, ports[j % ports.length])));
    }
    toppingUp = false;
  };
  // Of another network: readers that take a little at a time, opened again once closed.
  const reading = new Set();
  let paced;
  const openReader = ({ host, targets, localAddress }, i) =>
    new Promise((resolve) => {
      const { port, request } = targets[i % targets.length];
      const socket = net.connect({ host, port, localAddress });
      socket.taken = 0;
      socket.on('connect', () => reading.add(socket) && ++counts.opened && resolve());
      socket.on('data', (chunk) => {
        socket.taken += chunk.length;
        if (socket.taken >= READ_BYTES) socket.pause();
      });
      socket.on('error', resolve).on('close', () => {
        if (reading.delete(socket) && paced) ++counts.closed;
        resolve();
        if (paced) setTimeout(() => paced && openReader(readersOrder, i), READERS_AGAIN_MS);
      });
      socket.write(request);
    });
  let readersOrder;
  process.on('message', async (message) => {
    if (message.readers) {
      readersOrder = message.readers;
      paced = setInterval(() => {
        for (const socket of reading) {
          socket.taken = 0;
          socket.resume();
        }
      }, READ_EVERY_MS);
      const { count } = message.readers;
      for (let i = 0; i < count; i += 200) {
        const group = Array.from({ length: Math.min(200, count - i) }, (_, j) => i + j);
        await Promise.all(group.map((j) => openReader(message.readers, j)));
      }
      process.send(counts.opened);
      return;
    }
    if (message.stop && paced) {
      clearInterval(paced);
      paced = undefined;
      const open = reading.size;
      for (const socket of reading) socket.destroy();
      process.send({ ...counts, open });
      return;
    }
    handle(message);
  });
  const handle = async (order) => {
    if (order.idle) {
      again = setInterval(() => topUp(order.idle), LOOPBACK_AGAIN_MS);
      await topUp(order.idle);
      process.send(counts.opened);
      return;
    }
    if (order.stop) {
      clearInterval(again);
      again = undefined;
      for (const socket of idle) socket.destroy();
      process.send(counts);
      return;
    }
    if (order.pair) {
      const { host, port } = order.pair;
      process.send(await firstAnswer(host, port, 'GET /pair HTTP/1.0\r\n\r\n', OTHER_ADDRESSES[1]));
      return;
    }
    if (order.crowd) {
      const { count } = order.crowd;
      process.send(await unreadRequests(held, count, order.crowd));
      // And goes on knocking for a while, as a crowd does, to take any place that comes free.
      let i = count;
      const knocking = setInterval(() => unreadRequest(held, i++, order.crowd), KNOCK_EVERY_MS);
      setTimeout(() => clearInterval(knocking), KNOCK_FOR_MS);
    } else if (order.first) {
      const { host, port } = order.first;
      const request = 'GET /api/public/nowplaying HTTP/1.0\r\n\r\n';
      process.send(await firstAnswer(host, port, request, OTHER_ADDRESSES[1]));
    } else if (order.listen) {
      const { host, port } = order.listen;
      process.send(await listenFor(host, port, 500, OTHER_ADDRESSES[1]));
    } else if (order.check) {
      process.send(await closedOf(held));
    }
  };
  process.send({ ready: true });
}

if (process.argv[2] === '--worker') serveAsWorker();
else if (await inNetworkOfItsOwn(HERE)) await main();
