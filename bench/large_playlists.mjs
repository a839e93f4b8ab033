// What the largest real data (200 playlists of 5,000 items, 72 MB stored, and 50,000 tracks) cost
// the studio when screens send the same request at once:
//   node bench/large_playlists.mjs boot [N] [C]  "app:boot" from C DJ computers (3 by default),
//                                                N at once in all (24 by default), one per socket
//   node bench/large_playlists.mjs windows       "app:boot" from the studio's own six windows and
//                                                four tabs of a DJ computer, all at once
//   node bench/large_playlists.mjs list [N] [C]  "library:list" as boot does "app:boot", as
//                                                every screen asks once the library changes
//   node bench/large_playlists.mjs save [N]      "playlist:save" of one small playlist from a
//                                                scheduler computer, N at once (8 by default),
//                                                while a DJ screen takes the events
// Reports the size of one answer, the time until the last came, how many were refused, and the
// studio's memory before and at its peak. SOLVANE_PRESET picks the build (release by default);
// SOLVANE_PROGRAM another program, such as an older build.
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pairedComputers } from '../tests/support/studio.mjs';
import { Run, newStudio } from './run.mjs';

const MODE = process.argv[2] ?? 'boot';
const COUNT = Number(process.argv[3] ?? (MODE === 'save' ? 8 : 24));
const COMPUTERS = Number(process.argv[4] ?? 3);
const TRACKS = 50000;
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
        trackId: trackId((p * 5000 + i) % TRACKS),
        category: null,
        text: null,
      })),
    };
  }
  return { items, recycle: [] };
}

function realLibrary() {
  const tracks = {};
  for (let n = 0; n < TRACKS; n++) {
    tracks[trackId(n)] = {
      id: trackId(n),
      path: `/srv/music/folder-${Math.floor(n / 500)}/${n} - Artist ${n % 97} - Title ${n}.flac`,
      kind: 'music',
      category: 'Pop',
      title: `Title ${n}`,
      artist: `Artist ${n % 97}`,
      album: `Album ${n % 400}`,
      duration: 180 + (n % 120),
      playable: true,
      missing: false,
    };
  }
  return { tracks };
}

/** The sockets of every screen that asks, with the request each sends. */
function screensOf(studio, cookies) {
  const screens = [];
  const add = (cookie, count, request) => {
    for (let i = 0; i < count; i++) screens.push({ cookie, request });
  };
  if (MODE === 'save') {
    const request = {
      m: 'playlist:save',
      p: { id: 'playlist-0001', name: 'Saved', items: [{ type: 'track', trackId: 'abc' }] },
    };
    // One socket sends them all; the DJ screen only takes the events.
    screens.push({ cookie: cookies.scheduler, request, count: COUNT });
    screens.push({ cookie: cookies.dj, count: 0 });
  } else if (MODE === 'windows') {
    add(studio.cookie, 6, { m: 'app:boot' });
    add(cookies.dj, 4, { m: 'app:boot' });
  } else {
    const m = MODE === 'list' ? 'library:list' : 'app:boot';
    for (let c = 0; c < COMPUTERS; c++) {
      const share = Math.floor(COUNT / COMPUTERS) + (c < COUNT % COMPUTERS ? 1 : 0);
      add(cookies[`dj${c}`], share, { m });
    }
  }
  return screens;
}

try {
  const roles = ['scheduler', 'dj', ...Array.from({ length: COMPUTERS }, (_, c) => `dj${c}`)];
  const { devices, cookies } = pairedComputers(roles);
  for (const device of devices) device.role = device.role.startsWith('dj') ? 'dj' : device.role;
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  fs.writeFileSync(path.join(data, 'playlists.json'), JSON.stringify(realPlaylists()));
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify(realLibrary()));
  const studio = await newStudio(run, data, scratch);
  if (process.env.SOLVANE_PROGRAM) studio.program = process.env.SOLVANE_PROGRAM;
  await studio.start();
  // The harness's own screen would parse every answer.
  studio.screen.socket.terminate();

  const screens = screensOf(studio, cookies);
  const sockets = screens.map(({ cookie }) =>
    studio.socket('/ws', cookie, { maxPayload: 2 ** 31 }),
  );
  await Promise.all(sockets.map((socket) => once(socket, 'open')));
  const wanted = screens.reduce((sum, screen) => sum + (screen.count ?? 1) * !!screen.request, 0);
  let answered = 0;
  let refused = 0;
  let size = 0;
  let events = 0;
  let closed = 0;
  const messages = [];
  for (const socket of sockets) {
    socket.on('close', () => closed++);
    socket.on('message', (data) => {
      if (data.subarray(0, 4).toString() === '{"d"') {
        events++;
        return;
      }
      answered++;
      if (data.subarray(0, 5).toString() === '{"e":') {
        refused++;
        messages.push(JSON.parse(data).e);
      } else size = data.length;
    });
  }
  // Stored and sent once, so that the studio's memory before is its resting size.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const before = studio.status('VmRSS');
  const started = performance.now();
  screens.forEach(({ request, count = 1 }, i) => {
    if (!request) return;
    for (let id = 1; id <= count; id++) sockets[i].send(JSON.stringify({ id, ...request }));
  });
  let peak = before;
  while (answered < wanted && closed === 0) {
    peak = Math.max(peak, studio.status('VmRSS'));
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  const ms = performance.now() - started;
  const what = MODE === 'windows' ? '6 studio windows and 4 DJ tabs' : `${COUNT} at once`;
  console.log(
    `${what}: ${screens.length} sockets, answers of ${(size / 1e6).toFixed(1)} MB, ` +
      `${answered} of ${wanted} answered in ${ms.toFixed(0)} ms, ${refused} refused` +
      `${messages.length ? ` ("${[...new Set(messages)].join('", "')}")` : ''}, ` +
      `${closed} sockets closed, ${events} events; ` +
      `studio ${before >> 10} MiB before, ${peak >> 10} MiB at its peak ` +
      `(+${(peak - before) >> 10} MiB, VmHWM ${studio.status('VmHWM') >> 10} MiB); ` +
      `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
