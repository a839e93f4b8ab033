// Connections that never finish their request, from another computer, on both ports at once, each
// opened again as soon as the studio closes it ("again", the default) or not ("once"): how many
// the studio closes and how soon, its share of a core, and whether new listeners (from that
// computer and from this one), screens, document saves and an encoder's restart still work.
//   node bench/half_requests.mjs [connections] [seconds] [again|once]   (SOLVANE_PRESET: the build)
// Needs root: the bench runs in a network namespace of its own, and the other computer is a second
// one joined to it by a virtual cable, so that its connections are not this computer's own.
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
  ask,
  inNetworkOfItsOwn,
  listenFor,
  otherComputer,
  startPlayingStudio,
} from './run.mjs';

const HERE = fileURLToPath(import.meta.url);
/** Each process of the other computer holds at most this many, within its own descriptors. */
const PER_WORKER = 10_000;
const HALF = 'GET /listen HTTP/1.1\r\nHost: studio\r\nUser-Agent: half\r\nX-Never: ';

const ticksPerSecond = 100;
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

const kbits = ({ bytes, ms }) => ((8 * bytes) / ms).toFixed(0);

/** A check that does not pass within 30 s has failed. */
async function timed(what, work) {
  const started = performance.now();
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('no answer within 30 s')), 30_000);
  });
  try {
    const detail = await Promise.race([work(), late]);
    console.log(`  ${what}: ${(performance.now() - started).toFixed(0)} ms${detail ?? ''}`);
  } catch (error) {
    console.log(`  ${what}: FAILED after ${(performance.now() - started).toFixed(0)} ms: ${error}`);
  } finally {
    clearTimeout(timer);
  }
}

async function until(probe, ms) {
  const deadline = performance.now() + ms;
  while (performance.now() < deadline) {
    if (await probe()) return;
    await sleep(50);
  }
  throw new Error(`not within ${ms} ms`);
}

function encoderOf(studio, format) {
  return studio
    .children()
    .find(({ args }) => args.includes('pipe:1') && args.join(' ').includes(`-f ${format}`));
}

async function checks(studio, listener) {
  const { pid } = studio.process;
  const descriptors = () => fs.readdirSync(`/proc/${pid}/fd`).length;
  console.log(`  the studio holds ${descriptors()} descriptors`);
  for (const [i, from] of ['the flooding address', 'another address'].entries()) {
    await timed(`a listener from ${from} of the other computer`, async () => {
      const got = await ask(listener, {
        listen: { host: STUDIO_ADDRESS, port: studio.publicPort, from: OTHER_ADDRESSES[i] },
      });
      return `, "${got.status}", ${kbits(got)} kbit/s over ${(got.ms / 1000).toFixed(0)} s`;
    });
  }
  await timed('a listener from this computer', async () => {
    const got = await listenFor('127.0.0.1', studio.publicPort, 5000);
    return `, "${got.status}", ${kbits(got)} kbit/s over ${(got.ms / 1000).toFixed(0)} s`;
  });
  await timed('a new screen and its first answer', async () => {
    const screen = await studio.connect();
    await screen.call('studio:snapshot');
    screen.socket.close();
  });
  await timed('a document saved', async () => {
    const file = path.join(studio.data, 'session.json');
    const before = fs.statSync(file).mtimeMs;
    await studio.call('rundown:insert', { items: ['tone'] });
    await until(() => fs.statSync(file).mtimeMs > before, 20_000);
  });
  await timed('an encoder killed and running again', async () => {
    const old = encoderOf(studio, 'mp3');
    process.kill(old.pid, 'SIGKILL');
    await until(() => {
      const now = encoderOf(studio, 'mp3');
      return now && now.pid !== old.pid;
    }, 30_000);
    await until(
      async () => (await studio.call('server:stats')).mounts[0]?.state === 'live',
      30_000,
    );
  });
  const full = studio
    .fileLog()
    .split('\n')
    .filter((line) => /Too many open files/.test(line));
  console.log(`  "Too many open files" in the studio's log: ${full.length}`);
}

async function main() {
  const connections = Number(process.argv[2] ?? 20_200);
  const seconds = Number(process.argv[3] ?? 60);
  const again = process.argv[4] !== 'once';
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  try {
    // The first only listens, so that the others' load does not hold it up; the half requests
    // come from the other computer's first address, a listener from the second as well.
    const [listener, ...workers] = await otherComputer(
      run,
      HERE,
      1 + Math.ceil(connections / PER_WORKER),
    );
    const studio = await startPlayingStudio(run, scratch);
    const limit = /^Max open files\s+(\d+)/m.exec(
      fs.readFileSync(`/proc/${studio.process.pid}/limits`, 'utf8'),
    )[1];
    console.log(`the studio may open ${limit} descriptors`);
    console.log('before:');
    await checks(studio, listener);

    const share = Math.ceil(connections / workers.length);
    const ports = [studio.port, studio.publicPort];
    const started = performance.now();
    const ticks = cpuTicks(studio.process.pid);
    await Promise.all(
      workers.map((w) => ask(w, { attack: { host: STUDIO_ADDRESS, ports, count: share, again } })),
    );
    console.log(
      `${share * workers.length} half requests connected in ` +
        `${((performance.now() - started) / 1000).toFixed(1)} s, ` +
        `${again ? 'each opened again once closed' : 'none opened again'}; for ${seconds} s:`,
    );
    await checks(studio, listener);
    await sleep(Math.max(0, seconds * 1000 - (performance.now() - started)));
    const reports = await Promise.all(workers.map((w) => ask(w, { report: true })));
    const cpu = (100 * (cpuTicks(studio.process.pid) - ticks)) / ticksPerSecond / seconds;
    const waits = reports.flatMap((r) => r.waits).sort((a, b) => a - b);
    const at = (q) =>
      (waits[Math.min(waits.length - 1, Math.floor(q * waits.length))] / 1000).toFixed(1);
    const total = (key) => reports.reduce((n, r) => n + r[key], 0);
    console.log(
      `after ${seconds} s: ${total('tried')} tried, ${total('connected')} connected, ` +
        `${waits.length} closed by the studio (${waits.filter((w) => w < 1000).length} within 1 s; ` +
        `held for median ${at(0.5)} s, 90 % ${at(0.9)} s, ` +
        `longest ${at(1)} s), ${total('answered')} of them with an answer; ${total('open')} open ` +
        `now; the studio spent ${cpu.toFixed(0)} % of one core`,
    );
    await Promise.all(workers.map((w) => ask(w, { stop: true })));
    await studio.stop();
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- A worker of the other computer holds its share of the half requests. ----
function serveAsWorker() {
  const counts = { tried: 0, connected: 0, answered: 0 };
  const waits = [];
  const open = new Set();
  let attacking = false;
  let again = true;

  function halfRequest(host, port) {
    return new Promise((resolve) => {
      ++counts.tried;
      const socket = net.connect({ host, port, localAddress: OTHER_ADDRESSES[0] });
      let connectedAt = 0;
      let answered = false;
      socket.on('connect', () => {
        connectedAt = performance.now();
        ++counts.connected;
        open.add(socket);
        socket.write(HALF);
        resolve();
      });
      socket.on('data', () => (answered = true));
      socket.on('error', () => resolve());
      socket.on('close', () => {
        open.delete(socket);
        if (!attacking) return;
        if (connectedAt) {
          waits.push(performance.now() - connectedAt);
          counts.answered += answered;
        }
        if (again) setImmediate(() => halfRequest(host, port));
      });
    });
  }

  process.on('message', async (order) => {
    if (order.attack) {
      attacking = true;
      const { host, ports, count } = order.attack;
      again = order.attack.again;
      for (let i = 0; i < count; i += 200) {
        const batch = [];
        for (let j = i; j < Math.min(count, i + 200); ++j) {
          batch.push(halfRequest(host, ports[j % ports.length]));
        }
        await Promise.all(batch);
      }
      process.send({ connected: true });
    } else if (order.listen) {
      const { host, port, from } = order.listen;
      process.send(await listenFor(host, port, 5000, from));
    } else if (order.report) {
      process.send({ ...counts, waits, open: open.size });
    } else if (order.stop) {
      attacking = false;
      for (const socket of open) socket.destroy();
      process.send({ stopped: true });
    }
  });
  process.send({ ready: true });
}

if (process.argv[2] === '--worker') serveAsWorker();
else if (await inNetworkOfItsOwn(HERE)) await main();
