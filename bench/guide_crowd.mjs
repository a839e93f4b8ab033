// A crowd asking for the programme guide while the station plays, with 2,000 daily programmes in
// the guide from tomorrow on, so that none fires (the calendar feed is then 12.9 MB, the page 2 MB):
//   feed: 300 GET /guide.ics at a time on the public port, each read and closed after 5 s, four
//         rounds, from 40 addresses; then how long a new request to the public port waits.
//   week: a DJ computer sends 8 "guide:week" at once, again as soon as they are answered, 30 s.
//   weeks (as root): 1,000 of those programmes (a week's page is 2.1 MB); 300 anonymous readers
//         from 40 addresses of another computer (a network namespace) cycle /guide?week=N,
//         /guide?week=N&embed and /api/public/guide?week=N over weeks -52 to 104 for 60 s, each
//         reading every byte; meanwhile a reader on this computer asks for a week's page every
//         second. Reports how long that reader waited, and what the studio grew by in memory and
//         threads.
//   networks (as root): 1,500 daily programmes described at length (a week's page is 13 MB); twelve /24 networks of
//         another computer, 16 readers each that read 256 KB a second, each network asking
//         /guide?week=N for eight weeks of its own, for 60 s. Reports what the studio grew by in
//         memory, during and a minute after, against its size just before.
//   node bench/guide_crowd.mjs [feed|week|both|weeks|networks]
// Reports the longest silence in the programme (heard as another computer hears it, on
// /ws/monitor), the worst lateness of the automation tick that the studio logged, and the load
// average. SOLVANE_PRESET picks the build (release by default); SOLVANE_PROGRAM another program,
// such as the build before a change.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { toneTracks } from '../tests/support/audio.mjs';
import { largeSchedule } from '../tests/support/schedules.mjs';
import { fileURLToPath } from 'node:url';
import { pairedComputers, until } from '../tests/support/studio.mjs';
import {
  Run,
  STUDIO_ADDRESS,
  ask,
  benchStudio,
  inNetworkOfItsOwn,
  loadAverage as load,
  otherComputer,
  resourcePeaks,
  seconds,
  silenceWatch,
  tickLateness,
} from './run.mjs';

const MODE = process.argv[2] ?? 'both';
const CROWD = 300;
const ROUNDS = 4;
const HELD_MS = 5000;
const ADDRESSES = 40;
const WEEK_ASKS = 8;
const WEEK_MS = 30_000;
const HERE = fileURLToPath(import.meta.url);
const WEEKS_EVENTS = 1000;
const WEEKS_WORKERS = 4;
const WEEKS_MS = 60_000;
const FIRST_WEEK = -52;
const LAST_WEEK = 104;
const SONG_S = 12;
const NETWORKS = 12;
const NETWORK_READERS = 16;
const NETWORK_WEEKS = 8;
const NETWORKS_EVENTS = 1500;
const SLOW_BYTES_PER_S = 256 << 10;
const AFTER_MS = 60_000;

/** One GET on the public port, read and thrown away; ends after `ms`. Gives the bytes read. */
function heldRequest(port, target, ms, localAddress) {
  return new Promise((resolve) => {
    let bytes = 0;
    let head = '';
    const socket = net.connect({ host: '127.0.0.1', port, localAddress });
    const end = () => {
      socket.destroy();
      resolve({ bytes, head });
    };
    socket.on('data', (chunk) => {
      if (!head) head = chunk.subarray(0, 12).toString();
      bytes += chunk.length;
    });
    socket.on('error', end).on('close', end);
    setTimeout(end, ms);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: studio\r\n\r\n`);
  });
}

/** How long one request to the public port waits for the first bytes of its answer. */
async function firstAnswer(port, target) {
  const started = performance.now();
  const { head } = await new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    let got = '';
    const end = () => {
      socket.destroy();
      resolve({ head: got });
    };
    socket.once('data', (chunk) => {
      got = chunk.subarray(0, 12).toString();
      end();
    });
    socket.on('error', end).on('close', end);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: studio\r\n\r\n`);
  });
  return `${head || 'nothing'} after ${seconds(performance.now() - started)}`;
}

async function feedCrowd(studio, watch) {
  const logged = studio.fileLog().length;
  const feed = await firstAnswer(studio.publicPort, '/guide.ics');
  console.log(`a first /guide.ics alone: ${feed}`);
  watch.reset();
  const started = performance.now();
  let statuses = new Map();
  let bytes = 0;
  for (let round = 0; round < ROUNDS; round++) {
    const answers = await Promise.all(
      Array.from({ length: CROWD }, (_, i) =>
        heldRequest(studio.publicPort, '/guide.ics', HELD_MS, `127.0.3.${1 + (i % ADDRESSES)}`),
      ),
    );
    for (const { head, bytes: got } of answers) {
      statuses.set(head || 'nothing', (statuses.get(head || 'nothing') ?? 0) + 1);
      bytes += got;
    }
  }
  const crowdMs = performance.now() - started;
  const [nowPlaying, again] = await Promise.all([
    firstAnswer(studio.publicPort, '/api/public/nowplaying'),
    firstAnswer(studio.publicPort, '/guide.ics'),
  ]);
  // The studio says the worst lateness of each 10 s.
  await sleep(10_500);
  statuses = [...statuses].map(([status, n]) => `${n} × ${status || 'nothing'}`).join(', ');
  console.log(
    `${ROUNDS} rounds of ${CROWD} GET /guide.ics from ${ADDRESSES} addresses, each closed after ` +
      `${seconds(HELD_MS)}, in ${seconds(crowdMs)}: ${statuses}; ${(bytes / 1e9).toFixed(2)} GB read\n` +
      `  longest silence in the programme ${seconds(watch.longestMs())}; ${tickLateness(studio, logged)}\n` +
      `  after the crowd: /api/public/nowplaying ${nowPlaying}, /guide.ics ${again}; ` +
      `studio ${studio.status('VmHWM') >> 10} MiB at its peak; ${load()}`,
  );
}

async function weekAsks(studio, watch, cookie) {
  const logged = studio.fileLog().length;
  const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 30 });
  await new Promise((resolve) => socket.once('open', resolve));
  const waiting = new Map();
  const refused = [];
  let size = 0;
  socket.on('message', (data) => {
    if (data.subarray(0, 4).toString() === '{"d"') return;
    if (data.subarray(0, 5).toString() === '{"e":') {
      const { e, id } = JSON.parse(data.toString());
      refused.push(e);
      waiting.get(id)?.();
      return;
    }
    const id = Number(/^\{"id":(\d+)/.exec(data.subarray(0, 30).toString())[1]);
    size = data.length;
    waiting.get(id)?.();
  });
  watch.reset();
  const times = [];
  const started = performance.now();
  let id = 0;
  while (performance.now() - started < WEEK_MS) {
    const asked = performance.now();
    await Promise.all(
      Array.from({ length: WEEK_ASKS }, () => {
        const mine = ++id;
        return new Promise((resolve) => {
          waiting.set(mine, resolve);
          socket.send(JSON.stringify({ id: mine, m: 'guide:week', p: { offset: 0 } }));
        });
      }),
    );
    times.push(performance.now() - asked);
  }
  await sleep(10_500);
  times.sort((a, b) => a - b);
  console.log(
    `${times.length} times ${WEEK_ASKS} "guide:week" at once from a DJ computer in ` +
      `${seconds(WEEK_MS)}, answers of ${(size / 1e6).toFixed(1)} MB: each ${WEEK_ASKS} answered ` +
      `in a median ${times[times.length >> 1].toFixed(0)} ms, at most ${times.at(-1).toFixed(0)} ms` +
      `${refused.length ? `; ${refused.length} refused: ${refused[0]}` : ''}\n` +
      `  longest silence in the programme ${seconds(watch.longestMs())}; ` +
      `${tickLateness(studio, logged)}; ${load()}`,
  );
}

/** One GET on the public port read to its end; gives its status, bytes and time. */
function wholeAnswer(host, port, target, localAddress) {
  return new Promise((resolve) => {
    const started = performance.now();
    let bytes = 0;
    let head = '';
    const socket = net.connect({ host, port, localAddress });
    const end = () => {
      socket.destroy();
      resolve({ status: head.slice(9, 12) || 'nothing', bytes, ms: performance.now() - started });
    };
    socket.on('data', (chunk) => {
      if (!head) head = chunk.subarray(0, 12).toString();
      bytes += chunk.length;
    });
    socket.on('error', end).on('close', end);
    socket.setTimeout(30_000, end);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: studio\r\nConnection: close\r\n\r\n`);
  });
}

/** One GET read whole at `bytesPerS` at most; gives its status and bytes. */
function slowAnswer(host, port, target, localAddress, bytesPerS) {
  return new Promise((resolve) => {
    let bytes = 0;
    let head = '';
    let budget = bytesPerS / 10;
    const socket = net.connect({ host, port, localAddress });
    const tick = setInterval(() => {
      budget = bytesPerS / 10;
      socket.resume();
    }, 100);
    const end = () => {
      clearInterval(tick);
      socket.destroy();
      resolve({ status: head.slice(9, 12) || 'nothing', bytes });
    };
    socket.on('data', (chunk) => {
      if (!head) head = chunk.subarray(0, 12).toString();
      bytes += chunk.length;
      budget -= chunk.length;
      if (budget <= 0) socket.pause();
    });
    socket.on('error', end).on('close', end);
    socket.setTimeout(120_000, end);
    socket.write(`GET ${target} HTTP/1.1\r\nHost: studio\r\nConnection: close\r\n\r\n`);
  });
}

/** Slow readers, each from its network's address, on its network's weeks, for `ms`. */
async function slowCrowd({ host, port, readers, ms }) {
  const statuses = {};
  const stop = performance.now() + ms;
  await Promise.all(
    readers.map(async ({ address, weeks }, i) => {
      for (let n = i; performance.now() < stop; ++n) {
        const target = `/guide?week=${weeks[n % weeks.length]}`;
        const answer = await slowAnswer(host, port, target, address, SLOW_BYTES_PER_S);
        statuses[answer.status] = (statuses[answer.status] ?? 0) + 1;
      }
    }),
  );
  return { statuses };
}

async function networksCrowd(run, scratch) {
  const networks = Array.from({ length: NETWORKS }, (_, i) => `10.210.${i}.2`);
  const workers = await otherComputerAt(run, networks);
  execFileSync('ip', ['route', 'add', '10.210.0.0/16', 'dev', 'studio0']);
  // Programmes described at length, as a station's guide does.
  const schedule = largeSchedule(NETWORKS_EVENTS);
  for (const event of schedule.events) event.description = event.description.repeat(20);
  const studio = await playingStudio(run, scratch, schedule);
  const page = await wholeAnswer('127.0.0.1', studio.publicPort, '/guide?week=1');
  await sleep(2000);
  const idle = residentMb(studio);
  console.log(
    `a week's page is ${(page.bytes / 1e6).toFixed(1)} MB; the studio idle at ` +
      `${idle.toFixed(0)} MB; ${load()}`,
  );
  const readers = networks.flatMap((address, net) =>
    Array.from({ length: NETWORK_READERS }, () => ({
      address,
      weeks: Array.from({ length: NETWORK_WEEKS }, (_, w) => 2 + net * NETWORK_WEEKS + w),
    })),
  );
  const peaks = resourcePeaks(studio);
  const each = Math.ceil(readers.length / workers.length);
  const done = await Promise.all(
    workers.map((worker, i) =>
      ask(worker, {
        slow: {
          host: STUDIO_ADDRESS,
          port: studio.publicPort,
          ms: WEEKS_MS,
          readers: readers.slice(i * each, (i + 1) * each),
        },
      }),
    ),
  );
  const { most } = peaks.stop();
  const statuses = {};
  for (const part of done) {
    for (const [status, n] of Object.entries(part.statuses))
      statuses[status] = (statuses[status] ?? 0) + n;
  }
  await sleep(AFTER_MS);
  console.log(
    `${NETWORKS} networks of ${NETWORK_READERS} readers at ${SLOW_BYTES_PER_S >> 10} KB/s, ` +
      `${NETWORK_WEEKS} weeks each, for ${seconds(WEEKS_MS)}: ${Object.entries(statuses)
        .map(([s, n]) => `${n} × ${s}`)
        .join(', ')}\n` +
      `  the studio at most +${(most.rss / 1024 - idle).toFixed(0)} MB during, ` +
      `+${(residentMb(studio) - idle).toFixed(0)} MB a minute after; ${load()}`,
  );
}

/** The n-th of the crowd's addresses of the guide, every week in its three forms. */
function crowdTarget(n) {
  const weeks = LAST_WEEK - FIRST_WEEK + 1;
  const week = FIRST_WEEK + (Math.floor(n / 3) % weeks);
  return [`/guide?week=${week}`, `/guide?week=${week}&embed`, `/api/public/guide?week=${week}`][
    n % 3
  ];
}

/** `readers` that each ask one address after another, from `first` on, for `ms`. */
async function readCrowd({ host, port, readers, first, addresses, ms }) {
  const statuses = {};
  let bytes = 0;
  let answers = 0;
  const stop = performance.now() + ms;
  await Promise.all(
    Array.from({ length: readers }, async (_, i) => {
      for (let n = (first + i) * 7; performance.now() < stop; ++n) {
        const local = addresses[(first + i) % addresses.length];
        const answer = await wholeAnswer(host, port, crowdTarget(n), local);
        statuses[answer.status] = (statuses[answer.status] ?? 0) + 1;
        bytes += answer.bytes;
        ++answers;
      }
    }),
  );
  return { statuses, bytes, answers };
}

/** The other computer's workers, with `addresses` (each of a /24) besides its own. */
async function otherComputerAt(run, addresses) {
  const workers = await otherComputer(run, HERE, WEEKS_WORKERS);
  for (const address of addresses) {
    const add = ['ip', 'addr', 'add', `${address}/24`, 'dev', 'other0'];
    execFileSync('nsenter', ['-t', String(workers[0].pid), '-n', ...add]);
  }
  return workers;
}

const threadsOf = (studio) => Number(studio.status('Threads'));
const residentMb = (studio) => Number(studio.status('VmRSS')) / 1024;

async function weeksCrowd(run, scratch) {
  const addresses = Array.from({ length: ADDRESSES }, (_, i) => `10.200.0.${10 + i}`);
  const workers = await otherComputerAt(run, addresses);
  const studio = await playingStudio(run, scratch, largeSchedule(WEEKS_EVENTS));
  const page = await wholeAnswer('127.0.0.1', studio.publicPort, '/guide?week=1');
  await sleep(2000);
  const idle = { mb: residentMb(studio), threads: threadsOf(studio) };
  console.log(
    `a week's page is ${(page.bytes / 1e6).toFixed(1)} MB; the studio idle at ` +
      `${idle.mb.toFixed(0)} MB and ${idle.threads} threads; ${load()}`,
  );
  const target = { host: STUDIO_ADDRESS, port: studio.publicPort, addresses, ms: WEEKS_MS };
  const each = CROWD / WEEKS_WORKERS;
  const crowd = Promise.all(
    workers.map((worker, i) =>
      ask(worker, { crowd: { ...target, readers: each, first: i * each } }),
    ),
  );
  const started = performance.now();
  const waits = [];
  const refused = [];
  let peak = { ...idle };
  // A reader of another network, asking for weeks the crowd asks for too, and for some it never does.
  for (let n = 0; performance.now() - started < WEEKS_MS; ++n) {
    const week = n % 2 ? 1 + (n % 40) : LAST_WEEK + 1 + n;
    const answer = await wholeAnswer('127.0.0.1', studio.publicPort, `/guide?week=${week}`);
    waits.push(answer.ms);
    if (answer.status !== '200') refused.push(answer.status);
    peak = {
      mb: Math.max(peak.mb, residentMb(studio)),
      threads: Math.max(peak.threads, threadsOf(studio)),
    };
    await sleep(Math.max(0, 1000 - answer.ms));
  }
  const done = await crowd;
  const statuses = {};
  let bytes = 0;
  let answers = 0;
  for (const part of done) {
    for (const [status, n] of Object.entries(part.statuses))
      statuses[status] = (statuses[status] ?? 0) + n;
    bytes += part.bytes;
    answers += part.answers;
  }
  waits.sort((a, b) => a - b);
  console.log(
    `${CROWD} readers from ${ADDRESSES} addresses of another computer for ${seconds(WEEKS_MS)}: ` +
      `${answers} answers (${Object.entries(statuses)
        .map(([s, n]) => `${n} × ${s}`)
        .join(', ')}), ` +
      `${(bytes / 1e9).toFixed(2)} GB read\n` +
      `  the reader on this computer: ${waits.length} pages, a median ${waits[waits.length >> 1].toFixed(0)} ms, ` +
      `at most ${waits.at(-1).toFixed(0)} ms${refused.length ? `, ${refused.length} not 200: ${refused[0]}` : ''}\n` +
      `  the studio at most ${(peak.mb - idle.mb).toFixed(0)} MB and ${peak.threads - idle.threads} threads ` +
      `above idle (${studio.status('VmHWM') >> 10} MiB at its peak); ${load()}`,
  );
}

/** The station playing, with `schedule` stored before it starts. */
async function playingStudio(run, scratch, schedule) {
  const { devices, cookies } = pairedComputers(['presenter', 'dj']);
  const songs = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`song${i}`, SONG_S]));
  const tracks = await toneTracks(scratch, songs, { frequency: 330, format: 'flac' });
  const studio = await benchStudio(run, scratch, {
    security: { devices },
    library: { tracks },
    schedule,
    settings: {
      crossfade: { seconds: 0.5, jingleOverlap: 0.4, fadeInNext: false, stopFade: 0.5 },
      normalize: { on: false },
      autoDj: { enabled: false },
      stationName: 'Bench Radio',
    },
  });
  const control = await studio.connect();
  // Enough songs for the slowest run, which the crowd may hold up for minutes.
  const items = Array.from({ length: 100 }, (_, i) => `song${i % 8}`);
  await control.call('rundown:insert', { items });
  await control.call('deck:next');
  studio.cookies = cookies;
  return studio;
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  try {
    if (MODE === 'weeks') {
      await weeksCrowd(run, scratch);
      return;
    }
    if (MODE === 'networks') {
      await networksCrowd(run, scratch);
      return;
    }
    const studio = await playingStudio(run, scratch, largeSchedule());
    const watch = silenceWatch(studio, studio.cookies.presenter);
    await until(() => watch.heard(), 'the programme heard');
    console.log(`${studio.program}: ${load()}`);
    if (MODE !== 'week') await feedCrowd(studio, watch);
    if (MODE !== 'feed') await weekAsks(studio, watch, studio.cookies.dj);
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- The other computer, for the weeks: its readers, on orders from the bench.
function serveAsWorker() {
  process.on('message', async (order) =>
    process.send(order.slow ? await slowCrowd(order.slow) : await readCrowd(order.crowd)),
  );
  process.send({ ready: true });
}

if (process.argv[2] === '--worker') serveAsWorker();
else if (MODE !== 'weeks' && MODE !== 'networks') await main();
else if (await inNetworkOfItsOwn(HERE)) await main();
