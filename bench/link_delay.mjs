// The delay from a remote microphone's socket to a monitor's socket: a computer sends 20 ms frames
// at the pace of its clock with a tone burst now and then, and two monitors (the programme, and a
// mix-minus that keeps the microphone) note when each burst arrives. The buffering that the links
// fix is the microphone's 20 ms frame, the 100 ms that the studio keeps of its input against
// jitter, and the monitor's 20 ms message; aim: the median within 30 ms of their sum.
//   node bench/link_delay.mjs [bursts]     (SOLVANE_PRESET picks the build, release by default)
import { once } from 'node:events';
import os from 'node:os';
import { Run } from './run.mjs';
import { startStudio } from '../tests/support/studio.mjs';

const RATE = 48_000;
const BURSTS = Number(process.argv[2] ?? 30);
const FRAME = 960;
const BURST_FRAMES = 0.15 * RATE;
const EVERY_FRAMES = 0.6 * RATE;
const WARM_UP_FRAMES = 3 * RATE;
const THRESHOLD = 0.05;
const FIXED_MS = 20 + 100 + 20;
const AIM_MS = 30;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

/** Sends frames at the pace of the clock; gives when each burst's first sample was "spoken". */
function speak(socket) {
  const onsets = [];
  const started = performance.now();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.floor((((performance.now() - started) / 1000) * RATE) / FRAME) * FRAME;
    while (sent < due) {
      const bytes = Buffer.alloc(FRAME * 2);
      for (let i = 0; i < FRAME; i++) {
        const k = sent + i;
        const into = (k - WARM_UP_FRAMES) % EVERY_FRAMES;
        if (k < WARM_UP_FRAMES || into >= BURST_FRAMES) continue;
        if (into === 0) onsets.push(started + (k / RATE) * 1000);
        bytes.writeInt16LE(Math.trunc(8000 * Math.sin((2 * Math.PI * 1000 * into) / RATE)), i * 2);
      }
      socket.send(bytes);
      sent += FRAME;
    }
  }, 5);
  return { onsets, stop: () => clearInterval(timer) };
}

/** Notes the arrival of each burst: a loud sample after at least 100 ms of quiet. */
function listen(socket) {
  const arrivals = [];
  let quiet = 0;
  socket.on('message', (data) => {
    const now = performance.now();
    for (let at = 0; at + 4 <= data.length; at += 4) {
      const loud = Math.abs(data.readInt16LE(at) / 32768) > THRESHOLD;
      if (loud && quiet >= 0.1 * RATE) arrivals.push(now);
      quiet = loud ? 0 : quiet + 1;
    }
  });
  return arrivals;
}

function report(what, onsets, arrivals) {
  const delays = arrivals
    .map((arrival) => arrival - onsets.filter((onset) => onset <= arrival).at(-1))
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
  const ms = (value) => `${value.toFixed(1)} ms`;
  const median = percentile(delays, 0.5);
  const verdict = Math.abs(median - FIXED_MS) <= AIM_MS ? 'within' : 'OUTSIDE';
  console.log(
    `${what}: ${delays.length} bursts  median ${ms(median)}  p90 ${ms(percentile(delays, 0.9))}` +
      `  min ${ms(delays[0])}  max ${ms(delays.at(-1))}  (${verdict} ${AIM_MS} ms of ${FIXED_MS} ms)`,
  );
}

const run = new Run();
try {
  const studio = await startStudio(run, { documents: { settings: { normalize: { on: false } } } });
  const cookie = await studio.pair('dj', 'Bench');
  const mic = studio.socket('/ws/dj?kind=mic&slot=1', cookie);
  await once(mic, 'open');
  const voice = speak(mic);
  mic.send(JSON.stringify({ t: 'live', on: true }));
  const programme = studio.socket('/ws/monitor?src=program', cookie);
  const minus = studio.socket('/ws/monitor?src=minus&slot=2', cookie);
  await Promise.all([once(programme, 'open'), once(minus, 'open')]);
  const heard = { programme: listen(programme), minus: listen(minus) };
  console.log(`microphone socket to monitor socket, ${BURSTS} bursts of 150 ms`);
  console.log(
    `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );
  await sleep(((WARM_UP_FRAMES + BURSTS * EVERY_FRAMES) / RATE) * 1000 + 500);
  voice.stop();
  report('programme', voice.onsets, heard.programme);
  report('mix-minus', voice.onsets, heard.minus);
} finally {
  await run.end();
}
