// The media library at 50,000 tracks, through the real program: the first scan, the start with
// that library, "library:list", and a rescan in which no file has changed. Aims: start within 2 s,
// a listing within 0.5 s, the unchanged rescan within 3 s.
//   node bench/library_50k.mjs [tracks]     (SOLVANE_PRESET picks the build, release by default)
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Studio, freePort } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

const count = Number(process.argv[2] ?? 50000);
const filesPerFolder = 500;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const ms = (value) => `${value.toFixed(0)} ms`;

async function timed(action) {
  const started = performance.now();
  const result = await action();
  return [performance.now() - started, result];
}

function median(times) {
  return [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
}

try {
  const media = path.join(scratch, 'media');
  const sample = path.join(scratch, 'sample.wav');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=duration=0.05', sample]);
  for (let i = 0; i < count; i++) {
    const folder = path.join(media, `folder-${Math.floor(i / filesPerFolder)}`);
    if (i % filesPerFolder === 0) fs.mkdirSync(folder, { recursive: true });
    fs.copyFileSync(
      sample,
      path.join(folder, `${String(i).padStart(6, '0')} - Artist ${i % 97} - Title ${i}.wav`),
    );
  }

  const studio = new Studio(run, {
    data: path.join(scratch, 'data'),
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: scratch },
  });
  const scan = async (start) => {
    const changed = once(studio.screen, 'library:changed');
    await start();
    return (await changed)[0];
  };

  await studio.start();
  const [firstScan, found] = await timed(() =>
    scan(() => studio.call('library:addFolder', { path: media })),
  );
  console.log(`${found.total} files`);
  console.log(`  first scan (every file opened):  ${ms(firstScan)}`);
  await studio.stop();

  const [start] = await timed(() => studio.start());
  console.log(`  start with the library, to a logged-in screen: ${ms(start)}`);

  const lists = [];
  let size = 0;
  for (let i = 0; i < 5; i++) {
    const [time, listing] = await timed(() => studio.call('library:list'));
    lists.push(time);
    size = listing.tracks.length;
  }
  console.log(
    `  "library:list" of ${size} tracks: median ${ms(median(lists))} of 5, slowest ${ms(Math.max(...lists))}`,
  );

  const rescans = [];
  for (let i = 0; i < 3; i++)
    rescans.push((await timed(() => scan(() => studio.call('library:scan', {}))))[0]);
  console.log(
    `  unchanged rescan: median ${ms(median(rescans))} of 3, slowest ${ms(Math.max(...rescans))}`,
  );
  await studio.stop();
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
