// The round trip of a trivial request over "/ws" while 20 screens are connected: one screen asking
// at a time, then all 20 asking at once. Aim: p99 under 5 ms.
//   node bench/ws_round_trip.mjs [requests]     (SOLVANE_PRESET picks the build, release by default)
import os from 'node:os';
import { startStudio } from '../tests/support/studio.mjs';

const SCREENS = 20;
const REQUESTS = Number(process.argv[2] ?? 4000);
const WARM_UP = 200;
const METHOD = 'security:status';

/** Stands in for a test's context, whose `after` steps the harness uses to clean up. */
const context = {
  steps: [],
  after(step) {
    this.steps.push(step);
  },
};

const percentile = (sorted, p) =>
  sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function timed(screen) {
  const start = performance.now();
  await screen.call(METHOD);
  return performance.now() - start;
}

function report(what, times) {
  times.sort((a, b) => a - b);
  const ms = (value) => `${value.toFixed(3)} ms`;
  const figures = [0.5, 0.99].map((p) => `p${p * 100} ${ms(percentile(times, p))}`);
  console.log(`${what}: ${figures.join('  ')}  max ${ms(times.at(-1))}`);
}

try {
  const studio = await startStudio(context);
  const screens = [studio.screen];
  while (screens.length < SCREENS) screens.push(await studio.connect());
  console.log(`"${METHOD}" over /ws, ${SCREENS} screens connected, ${REQUESTS} requests each way`);
  // Other work on the machine shows in the tail; say how busy it was.
  const load = os.loadavg()[0].toFixed(1);
  console.log(`load average ${load} on ${os.availableParallelism()} processors`);

  const oneAtATime = [];
  for (let i = 0; i < WARM_UP + REQUESTS; i++) {
    const time = await timed(screens[i % SCREENS]);
    if (i >= WARM_UP) oneAtATime.push(time);
  }
  report('one screen at a time', oneAtATime);

  const allAtOnce = [];
  for (let round = 0; allAtOnce.length < REQUESTS; round++) {
    const times = await Promise.all(screens.map(timed));
    if (round >= WARM_UP / SCREENS) allAtOnce.push(...times);
  }
  report(`all ${SCREENS} at once`, allAtOnce);
} finally {
  for (const step of context.steps.reverse()) await step();
}
