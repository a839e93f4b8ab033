// Crashes the studio (SIGKILL) at random moments of its life: during start-up, saves, backups,
// library scans and a recording, then starts it again. After every crash each document must read
// and hold what was saved, the interrupted recordings must play, and the station must go on air.
//   node bench/kill_storm.mjs [crashes]   (100 by default; SOLVANE_PRESET picks the build)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CrashedStation, playsOn } from '../tests/support/faults.mjs';
import { Studio, freePort } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

const crashes = Number(process.argv[2] ?? 100);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const folder = (name) => fs.mkdirSync(path.join(scratch, name)) ?? path.join(scratch, name);
try {
  const studio = new Studio(run, {
    data: folder('data'),
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: folder('tmp') },
  });
  run.after(() => studio.stop());
  const station = new CrashedStation(studio, folder('media'));
  await station.prepare();
  const started = performance.now();
  for (let i = 0; i < crashes; i++) {
    const before = performance.now();
    await station.round();
    if (process.env.VERBOSE)
      console.log(`  crash ${i + 1}: ${Math.round(performance.now() - before)} ms`);
  }
  await studio.start();
  await playsOn(studio.screen, 1);
  const { figures } = station;
  console.log(
    `kill -9 at ${crashes} random moments, ${((performance.now() - started) / 1000).toFixed(0)} s`,
  );
  console.log(`  crashes by moment: ${JSON.stringify(figures.crashes)}`);
  console.log(
    `  back on air after the crash: ${figures.resumed} of ${crashes - (figures.crashes['start-up'] ?? 0)} lives past start-up`,
  );
  console.log(`  longest from start to playing on (0.5 s heard): ${figures.longestToAirMs} ms`);
  console.log(`  checks of all 17 documents passed: ${figures.documentsChecked}`);
  console.log(`  recording files probed playable: ${figures.recordingsProbed}`);
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
