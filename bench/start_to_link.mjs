// How long the studio takes from being started to printing its studio link, headless and without
// sound cards: with a new data folder (every document made and saved, the first backup) and with
// the folder of an earlier start. Aim: under half a second.
//   node bench/start_to_link.mjs [runs]     (SOLVANE_PRESET picks the build, release by default)
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { PROGRAM, freePort } from '../tests/support/studio.mjs';

const runs = Number(process.argv[2] ?? 10);

/** Milliseconds from the start of the program to its link, after which it is stopped in order. */
async function startToLink(data) {
  const args = ['--headless', '--no-audio', '--data', data];
  args.push('--port', await freePort(), '--public-port', await freePort());
  const started = performance.now();
  const studio = spawn(PROGRAM, args.map(String), {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, TMPDIR: data },
  });
  const [line] = await once(createInterface(studio.stdout), 'line');
  const elapsed = performance.now() - started;
  if (!line.includes('Studio link: ')) throw new Error(`unexpected output: ${line}`);
  studio.kill('SIGTERM');
  const [code] = await once(studio, 'exit');
  if (code !== 0) throw new Error(`the studio ended with ${code}`);
  return elapsed;
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const ms = (value) => `${value.toFixed(0)} ms`;
  const median = sorted[Math.floor(sorted.length / 2)];
  return `median ${ms(median)}, fastest ${ms(sorted[0])}, slowest ${ms(sorted.at(-1))}`;
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
try {
  const fresh = [];
  const again = [];
  for (let run = 0; run < runs; run++) {
    const data = path.join(scratch, `data-${run}`);
    fresh.push(await startToLink(data));
    again.push(await startToLink(data));
  }
  console.log(`start to printed link, ${runs} runs each`);
  console.log(`  new data folder:      ${summary(fresh)}`);
  console.log(`  existing data folder: ${summary(again)}`);
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
