import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makeTone } from '../tests/support/audio.mjs';
import { Studio, freePort, until } from '../tests/support/studio.mjs';

/** Sends a worker process `order` and gives its answer, the next message it sends. */
export function ask(worker, order) {
  const answer = once(worker, 'message').then(([message]) => message);
  worker.send(order);
  return answer;
}

/** Stands in for a test, so that the studio's clean-ups run when a bench ends. */
export class Run {
  #steps = [];
  after(step) {
    this.#steps.push(step);
  }
  async end() {
    for (const step of this.#steps.reverse()) await step();
  }
}

/**
 * A studio on free ports, not yet started, with its data in `data` and its temporary files in
 * `scratch`; killed when the bench ends.
 */
export async function newStudio(run, data, scratch) {
  const studio = new Studio(run, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: scratch },
  });
  run.after(() => studio.stop('SIGKILL'));
  return studio;
}

/**
 * A studio whose listener server plays a 15-minute tone, its mounts live; with room for any
 * number of listeners unless `server` gives another "server" document. Its data and temporary
 * files go into `scratch`. `program` is another command to start it with, such as one that
 * limits it.
 */
export async function startPlayingStudio(
  run,
  scratch,
  { server = { maxListeners: 100000 }, program } = {},
) {
  const tone = await makeTone(path.join(scratch, 'tone.flac'), { frequency: 440, seconds: 900 });
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  const song = {
    id: 'tone',
    path: tone,
    kind: 'music',
    category: 'Pop',
    title: 'A Bench Tone',
    artist: 'The Sines',
    duration: 900,
    playable: true,
    missing: false,
  };
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks: { tone: song } }));
  fs.writeFileSync(path.join(data, 'server.json'), JSON.stringify(server));
  const studio = await newStudio(run, data, scratch);
  if (program) studio.program = program;
  await studio.start();
  await studio.call('rundown:insert', { items: ['tone'] });
  await studio.call('deck:next');
  await until(async () => (await studio.call('server:stats')).mounts[0]?.state === 'live');
  return studio;
}

/** `count` daily programmes of half an hour from `startDate` on, one a minute round the clock. */
export async function addDailyShows(studio, count, startDate) {
  for (let i = 0; i < count; ++i) {
    const minute = i % 1440;
    await studio.call('schedule:upsert', {
      ...{ name: `Show ${i}`, host: `Host ${i}`, description: `The show numbered ${i}` },
      ...{ repeat: 'daily', startDate, durationMin: 30 },
      time: `${String(Math.floor(minute / 60)).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`,
    });
  }
}

// ---- Another computer, for benches that run as root in a network namespace of their own. ----

/** The studio's address on the virtual cable to the other computer. */
export const STUDIO_ADDRESS = '10.200.0.1';
/** The other computer's two addresses. */
export const OTHER_ADDRESSES = ['10.200.0.2', '10.200.0.3'];

const ip = (...args) => execFileSync('ip', args);
const inWorker = (pid, ...args) => execFileSync('nsenter', ['-t', String(pid), '-n', ...args]);

/**
 * `count` processes of the other computer, each running `script --worker`, which must send one
 * message once it is ready: the first makes its namespace, the others join it.
 */
export async function otherComputer(run, script, count) {
  ip('link', 'set', 'lo', 'up');
  const workers = [];
  for (let i = 0; i < count; ++i) {
    const command =
      i === 0 ? ['unshare', '--net'] : ['nsenter', '-t', String(workers[0].pid), '-n'];
    const worker = spawn(command[0], [...command.slice(1), process.execPath, script, '--worker'], {
      stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
    });
    run.after(() => worker.kill('SIGKILL'));
    await once(worker, 'message');
    workers.push(worker);
  }
  const { pid } = workers[0];
  ip('link', 'add', 'studio0', 'type', 'veth', 'peer', 'name', 'other0', 'netns', String(pid));
  ip('addr', 'add', `${STUDIO_ADDRESS}/24`, 'dev', 'studio0');
  ip('link', 'set', 'studio0', 'up');
  inWorker(pid, 'ip', 'link', 'set', 'lo', 'up');
  for (const address of OTHER_ADDRESSES) {
    inWorker(pid, 'ip', 'addr', 'add', `${address}/24`, 'dev', 'other0');
  }
  inWorker(pid, 'ip', 'link', 'set', 'other0', 'up');
  return workers;
}

/**
 * Runs `script` again, with the same arguments, in a network namespace of its own, so that the
 * virtual cable and its addresses go when the bench ends; true in that run.
 */
export async function inNetworkOfItsOwn(script) {
  if (process.env.SOLVANE_BENCH_NETNS) return true;
  const child = spawn('unshare', ['--net', process.execPath, script, ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, SOLVANE_BENCH_NETNS: '1' },
  });
  const [code] = await once(child, 'exit');
  process.exitCode = code ?? 1;
  return false;
}

/** A duration in ms, as the benches print it. */
export const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
export const loadAverage = () =>
  `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()}`;

/**
 * A studio started on free ports with `documents` (names to contents) as its first data, its
 * temporary files in `scratch`; SOLVANE_PROGRAM runs another program, such as the build before a
 * change. The harness's own screen is closed: it would parse every event.
 */
export async function benchStudio(run, scratch, documents) {
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  for (const [name, content] of Object.entries(documents)) {
    fs.writeFileSync(path.join(data, `${name}.json`), JSON.stringify(content));
  }
  const studio = await newStudio(run, data, scratch);
  if (process.env.SOLVANE_PROGRAM) studio.program = process.env.SOLVANE_PROGRAM;
  await studio.start();
  studio.screen.socket.terminate();
  return studio;
}

/**
 * The studio's resident memory (KiB) and threads, sampled every `everyMs` from now until `stop`,
 * which gives them as they were at first and their peaks.
 */
export function resourcePeaks(studio, everyMs = 50) {
  const now = () => ({ rss: studio.status('VmRSS'), threads: studio.status('Threads') });
  const before = now();
  const most = { ...before };
  const timer = setInterval(() => {
    const { rss, threads } = now();
    most.rss = Math.max(most.rss, rss);
    most.threads = Math.max(most.threads, threads);
  }, everyMs);
  return {
    stop() {
      clearInterval(timer);
      return { before, most };
    },
  };
}

/** Each lateness of the tick, in ms, that the studio's log reports after its first `from` characters. */
export function lateTicks(studio, from) {
  const reports = studio
    .fileLog()
    .slice(from)
    .matchAll(/automation tick ran (\d+) ms late/g);
  return [...reports].map((report) => Number(report[1]));
}

/** The worst lateness of the tick that the log tells after `from` characters, and how often. */
export function tickLateness(studio, from) {
  const late = lateTicks(studio, from);
  return `${late.length} reports of a late tick, the worst ${Math.max(0, ...late)} ms`;
}

/** A programme quieter than this for 20 ms is silent; bench songs play at -12 dBFS. */
const SILENT = 10 ** (-50 / 20);
const SILENCE_WINDOW = 960;

/**
 * Listens to the programme as another computer hears it, on /ws/monitor, and keeps the longest
 * run of silence since `reset`.
 */
export function silenceWatch(studio, cookie) {
  const socket = studio.socket('/ws/monitor?src=program', cookie);
  let heard = false;
  let run = 0;
  let longest = 0;
  let window = [];
  socket.on('message', (data) => {
    for (let i = 0; i + 4 <= data.length; i += 4) {
      window.push(Math.abs(data.readInt16LE(i) / 32768));
      if (window.length < SILENCE_WINDOW) continue;
      const peak = Math.max(...window);
      window = [];
      if (peak >= SILENT) {
        heard = true;
        run = 0;
      } else if (heard) {
        run += SILENCE_WINDOW;
        longest = Math.max(longest, run);
      }
    }
  });
  return {
    socket,
    heard: () => heard,
    reset() {
      longest = run;
    },
    longestMs: () => (longest / 48_000) * 1000,
  };
}

/** What one listener of /live.mp3 receives in `ms` (none once refused): status line, bytes, time. */
export function listenFor(host, port, ms, localAddress) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port, localAddress });
    let bytes = 0;
    let head = '';
    socket.on('data', (chunk) => {
      if (!head) head = chunk.subarray(0, 15).toString();
      bytes += chunk.length;
      // Refused: no stream follows.
      if (!/ 200 /.test(`${head} `)) end();
    });
    const started = performance.now();
    const end = () => {
      socket.destroy();
      resolve({ status: head.trim(), bytes, ms: performance.now() - started });
    };
    socket.on('error', end).on('close', end);
    socket.setTimeout(ms + 5000, end);
    socket.write('GET /live.mp3 HTTP/1.0\r\nHost: studio\r\n\r\n');
    setTimeout(end, ms);
  });
}
