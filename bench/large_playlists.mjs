// What the playlists of real use (200 of 5,000 items, 72 MB stored) cost the studio when one
// computer sends the same request N times at once:
//   node bench/large_playlists.mjs boot [N]   "app:boot" from a DJ computer, 4 at once by default
//   node bench/large_playlists.mjs save [N]   "playlist:save" of one small playlist from a
//                                             scheduler computer (each save sends every playlist)
// Reports the size of one answer, the time until the last came, and the studio's memory before and
// at its peak. (SOLVANE_PRESET picks the build, release by default.)
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pairedComputers } from '../tests/support/studio.mjs';
import { Run, newStudio } from './run.mjs';

const MODE = process.argv[2] ?? 'boot';
const COUNT = Number(process.argv[3] ?? 4);
const ROLE = MODE === 'save' ? 'scheduler' : 'dj';
const REQUEST =
  MODE === 'save'
    ? {
        m: 'playlist:save',
        p: { id: 'playlist-0001', name: 'Saved', items: [{ type: 'track', trackId: 'abc' }] },
      }
    : { m: 'app:boot' };
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const trackId = (n) => (0x10000000000000 + n).toString(16).slice(-14);

function realPlaylists() {
  const items = {};
  for (let p = 0; p < 200; p++) {
    const id = `playlist-${String(p).padStart(4, '0')}`;
    items[id] = {
      id,
      name: `Show ${p}`,
      color: '#888888',
      updated: 1,
      items: Array.from({ length: 5000 }, (_, i) => ({
        type: 'track',
        trackId: trackId(p * 5000 + i),
        category: null,
        text: null,
      })),
    };
  }
  return { items, recycle: [] };
}

try {
  const { devices, cookies } = pairedComputers([ROLE]);
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  fs.writeFileSync(path.join(data, 'playlists.json'), JSON.stringify(realPlaylists()));
  const studio = await newStudio(run, data, scratch);
  await studio.start();
  // The harness's own screen would parse every answer.
  studio.screen.socket.terminate();
  const socket = studio.socket('/ws', cookies[ROLE], { maxPayload: 2 ** 31 });
  await once(socket, 'open');
  let answered = 0;
  let refused = 0;
  let size = 0;
  socket.on('message', (data) => {
    if (data.subarray(0, 4).toString() === '{"d"') return;
    answered++;
    if (data.subarray(0, 5).toString() === '{"e":') refused++;
    else size = data.length;
  });
  const before = studio.status('VmRSS');
  const started = performance.now();
  for (let id = 1; id <= COUNT; id++) socket.send(JSON.stringify({ id, ...REQUEST }));
  let peak = before;
  while (answered < COUNT) {
    peak = Math.max(peak, studio.status('VmRSS'));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const ms = performance.now() - started;
  console.log(
    `${COUNT} "${REQUEST.m}" at once, answers of ${(size / 1e6).toFixed(1)} MB, the last in ${ms.toFixed(0)} ms, ` +
      `${refused} of them "too large to hold"; ` +
      `studio ${before >> 10} MiB before, ${peak >> 10} MiB at its peak ` +
      `(+${(peak - before) >> 10} MiB, VmHWM ${studio.status('VmHWM') >> 10} MiB); ` +
      `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
