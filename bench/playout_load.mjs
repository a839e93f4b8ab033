// What the playout costs through the real program, headless without sound cards or encoders: the
// share of one core and the resident memory, idle and while Auto-DJ plays, and how late the 20 ms
// automation tick runs while a screen lists a 50,000-track library, the library is saved or a
// rundown of 10,000 items changes (the studio logs a tick more than 20 ms late). Aims: at most 3 % of one core and 120 MB, no tick over 20 ms late.
//   node bench/playout_load.mjs [seconds] [tracks]   (SOLVANE_PRESET picks the build, release by default)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeTone } from '../tests/support/audio.mjs';
import { Studio, freePort } from '../tests/support/studio.mjs';
import { Run, lateTicks } from './run.mjs';

const seconds = Number(process.argv[2] ?? 20);
const count = Number(process.argv[3] ?? 50000);

const ticksPerSecond = 100; // USER_HZ, as /proc/<pid>/stat counts
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]); // utime and stime
}

async function load(studio, label) {
  const pid = studio.process.pid;
  const before = cpuTicks(pid);
  const started = performance.now();
  await sleep(seconds * 1000);
  const used = (cpuTicks(pid) - before) / ticksPerSecond;
  const share = (100 * used) / ((performance.now() - started) / 1000);
  const rss = studio.status('VmRSS') / 1024;
  console.log(`  ${label}: ${share.toFixed(2)} % of one core, ${rss.toFixed(1)} MB resident`);
}

/** The worst lateness that the studio logged while `action` ran `times` times. */
async function lateness(studio, label, action, times) {
  const logged = studio.fileLog().length;
  for (let i = 0; i < times; i++) await action();
  await sleep(10_500); // the studio says the worst of each 10 s
  const late = lateTicks(studio, logged);
  const worst = Math.max(0, ...late);
  console.log(
    `  tick during ${label}: ${late.length ? `${worst} ms late at worst` : 'never over 20 ms late'}`,
  );
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
try {
  const song = await makeTone(path.join(scratch, 'song.mp3'), { frequency: 440, seconds: 180 });
  const tracks = {};
  for (let i = 0; i < count; i++) {
    const id = `t${i}`;
    tracks[id] = {
      id,
      path: song,
      kind: 'music',
      category: 'Pop',
      title: `Title ${i}`,
      artist: `Artist ${i % 97}`,
      duration: 180,
      playable: true,
      missing: false,
    };
  }
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks }));
  const autoDj = { enabled: true, jingleEvery: 0, trackSeparationMin: 0, artistSeparation: 0 };
  fs.writeFileSync(
    path.join(data, 'settings.json'),
    JSON.stringify({ autoDj: { ...autoDj, rotation: [{ category: 'Pop' }] } }),
  );
  const studio = new Studio(run, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: scratch },
  });
  await studio.start();
  console.log(`${count} tracks, ${seconds} s a figure`);
  // Screens come and go; a studio left alone has none listening.
  studio.screen.socket.close();
  await sleep(3000);
  await load(studio, 'idle, no screen');
  studio.screen = await studio.connect();
  await studio.call('deck:next');
  await studio.screen.snapshot((s) => JSON.stringify(s).includes('"playing"'));
  await sleep(3000); // the track is decoded as it starts
  studio.screen.socket.close();
  await sleep(1000);
  await load(studio, 'playing on Auto-DJ, no screen');
  studio.screen = await studio.connect();
  await load(studio, 'playing on Auto-DJ, one screen');

  await lateness(studio, '5 "library:list"', () => studio.call('library:list'), 5);
  let n = 0;
  const save = async () => {
    await studio.call('library:updateTrack', { id: `t${n++}`, patch: { title: `Edited ${n}` } });
    await sleep(1500);
  };
  await lateness(studio, '5 library saves', save, 5);

  // The rundown at its bound, each change sent to the screen in a snapshot of all of it.
  for (let i = 0; i < 2; i++) {
    const room = 10_000 - (await studio.call('studio:snapshot')).rundown.length;
    const items = Array.from({ length: Math.min(room, 5000) }, (_, j) => `t${j % count}`);
    await studio.call('rundown:insert', { items });
  }
  const { rundown } = await studio.call('studio:snapshot');
  const move = async () => {
    await studio.call('rundown:move', { uid: rundown.at(-1 - (n++ % 100)).uid, to: 1 });
    await sleep(200);
  };
  await lateness(studio, `20 moves in a rundown of ${rundown.length}`, move, 20);
  await studio.stop();
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
