// What listeners cost the studio, against Icecast on the same machine in the same run:
//   1. 2,000 listeners of one 128 kbit/s MP3 mount with in-band titles, on Icecast and then on the
//      studio: the share of one core each server spends on them, and the slowest listener's rate.
//      Aim: the studio at most what Icecast spends, and better half of it.
//   2. 10,000 listeners of the studio, a tenth of them never reading: every reading one at full
//      rate, at most 16 KB of the studio's memory each, and "meters" at its 20 a second.
//   node bench/listeners.mjs [seconds] [listeners] [many]   (SOLVANE_PRESET picks the build)
// LISTEN_HOST (127.0.0.1 by default) is where the listeners connect: this computer's network
// address makes them come from it, not from loopback.
import { fork, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { endProcess, freePort, until } from '../tests/support/studio.mjs';
import { Run, ask, startPlayingStudio } from './run.mjs';

const HOST = process.env.LISTEN_HOST ?? '127.0.0.1';
/** 128 kbit/s, less one round of the studio's senders (0.5 s) in the shortest window. */
const FULL_RATE = 0.9 * 16000;
const WORKERS = 6;

/** Listeners spread over the workers; `reading` false leaves them connected but never reading. */
async function openListeners(
  workers,
  port,
  target,
  count,
  { icy = true, reading = true, batch = 100 } = {},
) {
  const share = Math.ceil(count / workers.length);
  const answers = await Promise.all(
    workers.map((w, i) =>
      ask(w, {
        open: { port, target, count: Math.min(share, count - i * share), icy, reading, batch },
      }),
    ),
  );
  return answers.reduce((sum, a) => sum + a.opened, 0);
}

const counts = async (workers) => await Promise.all(workers.map((w) => ask(w, { count: true })));
const closeAll = (workers) => Promise.all(workers.map((w) => ask(w, { close: true })));

const ticksPerSecond = 100;
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
function residentKb(pid) {
  return Number(/^VmRSS:\s*(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
}

/** The share of one core the process spent, and what every listener received, over `seconds`. */
async function measure(pid, workers, seconds) {
  const before = workers ? await counts(workers) : null;
  const ticks = cpuTicks(pid);
  const started = performance.now();
  await sleep(seconds * 1000);
  const elapsed = (performance.now() - started) / 1000;
  const cpu = (100 * (cpuTicks(pid) - ticks)) / ticksPerSecond / elapsed;
  if (!workers) return { cpu };
  const after = await counts(workers);
  const rates = after
    .flatMap((a, w) => a.bytes.map((b, i) => (b - before[w].bytes[i]) / elapsed))
    .sort((a, b) => a - b);
  return { cpu, rates, open: after.reduce((sum, a) => sum + a.open, 0) };
}

const belowFullRate = (rates) => rates.filter((r) => r < FULL_RATE).length;
const pct = (rates, q) => rates[Math.min(rates.length - 1, Math.floor(q * rates.length))];
function report(label, { cpu, rates }, baseline) {
  const cost = cpu - baseline;
  const rate = (r) => `${((8 * r) / 1000).toFixed(1)}`;
  console.log(
    `  ${label}: ${cost.toFixed(1)} % of one core for the listeners (${cpu.toFixed(1)} % in all); ` +
      `kbit/s per listener: slowest ${rate(rates[0])}, median ${rate(pct(rates, 0.5))}; ` +
      `${belowFullRate(rates)} below full rate`,
  );
  return cost;
}

async function startIcecast(run, scratch) {
  const port = await freePort();
  const logs = path.join(scratch, 'icecast-logs');
  fs.mkdirSync(logs, { mode: 0o777 });
  fs.chmodSync(logs, 0o777);
  const config = path.join(scratch, 'icecast.xml');
  fs.writeFileSync(
    config,
    `<icecast><limits><clients>20000</clients><sources>2</sources><queue-size>524288</queue-size>
      <burst-on-connect>1</burst-on-connect><burst-size>65536</burst-size></limits>
      <authentication><source-password>bench-source</source-password>
      <admin-user>admin</admin-user><admin-password>bench-admin</admin-password></authentication>
      <hostname>127.0.0.1</hostname><listen-socket><port>${port}</port>
      <bind-address>${HOST === '127.0.0.1' ? HOST : '0.0.0.0'}</bind-address></listen-socket>
      <paths><basedir>/usr/share/icecast2</basedir><logdir>${logs}</logdir>
      <webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>
      </paths><logging><loglevel>1</loglevel></logging>
      <security><chroot>0</chroot>${
        process.getuid() === 0
          ? '<changeowner><user>nobody</user><group>nogroup</group></changeowner>'
          : ''
      }</security></icecast>`,
  );
  const icecast = spawn('icecast2', ['-c', config], { stdio: 'ignore' });
  run.after(() => endProcess(icecast));
  const source = spawn(
    'ffmpeg',
    [
      ...['-v', 'error', '-re', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100'],
      ...['-c:a', 'libmp3lame', '-b:a', '128k', '-ac', '2', '-content_type', 'audio/mpeg'],
      ...['-f', 'mp3', `icecast://source:bench-source@127.0.0.1:${port}/live.mp3`],
    ],
    { stdio: 'ignore' },
  );
  run.after(() => endProcess(source));
  await until(async () => {
    try {
      const status = await (await fetch(`http://127.0.0.1:${port}/status-json.xsl`)).json();
      return status.icestats.source;
    } catch {
      return false;
    }
  }, 'the Icecast mount');
  const song = encodeURIComponent('The Sines - A Bench Tone');
  await fetch(`http://127.0.0.1:${port}/admin/metadata?mount=/live.mp3&mode=updinfo&song=${song}`, {
    headers: { authorization: `Basic ${Buffer.from('admin:bench-admin').toString('base64')}` },
  });
  return { port, pid: icecast.pid };
}

async function main() {
  const seconds = Number(process.argv[2] ?? 20);
  const listeners = Number(process.argv[3] ?? 2000);
  const many = Number(process.argv[4] ?? 10000);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  const workers = Array.from({ length: WORKERS }, () =>
    fork(fileURLToPath(import.meta.url), ['--worker'], { stdio: 'inherit' }),
  );
  run.after(() => workers.forEach((w) => w.kill()));
  try {
    const icecast = await startIcecast(run, scratch);
    console.log(`Icecast on ${icecast.port}`);
    const studio = await startPlayingStudio(run, scratch);
    console.log(`${listeners} listeners with titles, ${seconds} s a figure`);

    const settle = () => sleep(3000);
    let base = (await measure(icecast.pid, null, seconds / 2)).cpu;
    let opened = await openListeners(workers, icecast.port, '/live.mp3', listeners, { batch: 1 });
    await settle();
    const icecastCost = report(
      `Icecast (${opened})`,
      await measure(icecast.pid, workers, seconds),
      base,
    );
    await closeAll(workers);

    studio.screen.socket.close();
    await sleep(1000);
    base = (await measure(studio.process.pid, null, seconds / 2)).cpu;
    opened = await openListeners(workers, studio.publicPort, '/live.mp3', listeners);
    await settle();
    const studioCost = report(
      `studio (${opened})`,
      await measure(studio.process.pid, workers, seconds),
      base,
    );
    await closeAll(workers);
    console.log(`  studio / Icecast: ${(studioCost / icecastCost).toFixed(2)}`);

    studio.screen = await studio.connect();
    const idleKb = residentKb(studio.process.pid);
    const idle = Math.round(many / 10);
    console.log(`${many} studio listeners, ${idle} of them never reading`);
    opened = await openListeners(workers, studio.publicPort, '/live.mp3', many - idle);
    opened += await openListeners(workers, studio.publicPort, '/live.aac', idle, {
      reading: false,
    });
    await settle();
    let meters = 0;
    studio.screen.on('meters', () => meters++);
    const figures = await measure(studio.process.pid, workers, seconds);
    const metersPerSecond = meters / seconds;
    const reading = figures.rates.filter((r) => r > 0);
    const perListener = (residentKb(studio.process.pid) - idleKb) / opened;
    console.log(
      `  ${opened} connected: ${figures.cpu.toFixed(1)} % of one core; reading ones: slowest ` +
        `${((8 * reading[0]) / 1000).toFixed(1)} kbit/s, median ${((8 * pct(reading, 0.5)) / 1000).toFixed(1)}; ` +
        `${belowFullRate(reading)} below full rate; ${perListener.toFixed(1)} KB resident each; "meters" ${metersPerSecond.toFixed(1)} a second`,
    );
    await closeAll(workers);
    await studio.stop();
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- A worker process holds its share of the listeners and counts what each receives. ----
function serveAsWorker() {
  const sockets = [];
  process.on('message', async (order) => {
    if (order.open) {
      const { port, target, count, icy, reading, batch } = order.open;
      const opened = [];
      const first = sockets.length;
      for (let i = 0; i < count; i++) {
        opened.push(
          new Promise((resolve) => {
            const socket = net.connect({ host: HOST, port });
            const entry = { socket, bytes: 0, ok: false };
            socket.write(
              `GET ${target} HTTP/1.0\r\nHost: bench\r\n${icy ? 'Icy-MetaData: 1\r\n' : ''}\r\n`,
            );
            socket.on('data', (chunk) => {
              if (!entry.ok) {
                entry.ok = / 200 /.test(chunk.subarray(0, 20).toString());
                resolve();
                if (!reading) socket.pause();
              }
              entry.bytes += chunk.length;
            });
            socket.on('error', () => resolve()).on('close', () => resolve());
            sockets.push(entry);
          }),
        );
        // Icecast listens with a backlog of five: more at once wait for the system's retries.
        if (opened.length % batch === 0) await Promise.all(opened.slice(-batch));
      }
      await Promise.all(opened);
      process.send({ opened: sockets.slice(first).filter((s) => s.ok).length });
    } else if (order.count) {
      const ok = sockets.filter((s) => s.ok);
      process.send({
        bytes: ok.map((s) => s.bytes),
        open: ok.filter((s) => !s.socket.destroyed).length,
      });
    } else if (order.close) {
      for (const s of sockets.splice(0)) s.socket.destroy();
      process.send({ closed: true });
    }
  });
}

if (process.argv[2] === '--worker') serveAsWorker();
else await main();
