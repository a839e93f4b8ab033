// Large replies and reports that their computer asks for and never reads:
//   range   a scheduler computer sends 160 "schedule:range" of 48 days (48,000 rows) on 8 sockets
//           that read nothing, with 1,000 daily events in the schedule
//   csv     a commercials computer sends 100 GET /api/ads/csv of 400 days at once and reads none,
//           with 10 campaigns booked into 24 breaks an hour
//   doc     the same with /api/ads/doc
//   asrun   100 GET /api/asrun.csv of a day of 86,400 one-second items, never read
//   log     160 "log:read" of that day on 8 sockets that read nothing
//   computers  three scheduler computers each send 40 "schedule:range" of 30 days on 8 sockets
//           that read nothing, with 1,500 daily events in the schedule
// For each: how much the studio grows over 30 s, how the requests were answered, and whether the
// same report, asked once more and read, then comes whole.
//   node bench/unread_reports.mjs range|csv|doc|asrun|log|computers   (SOLVANE_PRESET picks the
// build, SOLVANE_PROGRAM another program, such as the build before a change)
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { pairedComputers } from '../tests/support/studio.mjs';
import { Run, addDailyShows, newStudio, resourcePeaks } from './run.mjs';

const MODE = process.argv[2] ?? 'range';
const WATCH_MS = 30_000;
const SOCKETS = 8;
const SOCKET_REQUESTS = 160;
const HTTP_REQUESTS = 100;
const DAILY_EVENTS = 1000;
const RANGE_DAYS = 48;
const COMPUTERS = 3;
const COMPUTER_REQUESTS = 40;
const COMPUTERS_EVENTS = 1500;
const COMPUTERS_DAYS = 30;
const CAMPAIGNS = 10;
const BREAKS_AN_HOUR = 24;
const REPORT_DAYS = 400;
const DAY_MS = 86_400_000;
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const load = () =>
  `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`;
const localDate = (ms) => {
  const at = new Date(ms);
  return `${at.getFullYear()}-${String(at.getMonth() + 1).padStart(2, '0')}-${String(at.getDate()).padStart(2, '0')}`;
};
const today = localDate(Date.now());

/** A day of the as-run log with an item every second, as a rundown of one-second tracks makes. */
function asRunDay(data) {
  const folder = path.join(data, 'logs', 'asrun');
  fs.mkdirSync(folder, { recursive: true });
  const midnight = new Date(`${today}T00:00:00`).getTime();
  const lines = [];
  for (let s = 0; s < 86_400; ++s) {
    lines.push(
      JSON.stringify({
        artist: `Artist ${s % 500}`,
        category: 'Pop',
        code: `M${String(s).padStart(6, '0')}`,
        durationSec: 1.0,
        kind: 'music',
        playedSec: 1.0,
        source: 'auto',
        status: 'aired',
        t: midnight + s * 1000,
        title: `A one-second track number ${s}`,
        trackId: `t${s}`,
      }),
    );
  }
  fs.writeFileSync(path.join(folder, `${today}.jsonl`), `${lines.join('\n')}\n`);
}

async function campaigns(studio) {
  const hours = Array.from({ length: 24 }, (_, h) => h);
  const breaks = Array.from({ length: BREAKS_AN_HOUR }, (_, i) => ({
    minute: Math.floor((i * 60) / BREAKS_AN_HOUR),
    name: `Break ${i}`,
    hours,
    maxSec: 600,
  }));
  await studio.call('ads:saveBreaks', { breaks, lateMinutes: 5 });
  const client = await studio.call('ads:saveClient', { client: { name: 'Bench Bakery' } });
  const end = localDate(Date.now() + (REPORT_DAYS + 2) * DAY_MS);
  for (let i = 0; i < CAMPAIGNS; ++i) {
    await studio.call('ads:saveCampaign', {
      campaign: {
        clientId: client.id,
        name: `Campaign ${i}`,
        spots: ['spot'],
        mode: 'perDay',
        perDay: 24 * BREAKS_AN_HOUR,
        from: '00:00',
        to: '23:59',
        start: today,
        end,
      },
    });
  }
}

/** Sockets that send their requests and then read nothing. */
async function unreadSockets(studio, cookie, request, requests = SOCKET_REQUESTS) {
  const sockets = [];
  for (let s = 0; s < SOCKETS; ++s) {
    const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
    await once(socket, 'open');
    socket._socket.pause();
    sockets.push(socket);
  }
  for (let i = 0; i < requests; ++i) {
    sockets[i % SOCKETS].send(JSON.stringify({ id: i, ...request }));
  }
  return {
    sockets,
    outcome: () => `${sockets.filter((s) => s.readyState === s.OPEN).length} sockets still open`,
    end: () => sockets.forEach((s) => s.terminate()),
  };
}

/** What `press` does from each of `cookies`' computers, told together. */
async function everyComputer(cookies, press) {
  const each = await Promise.all(cookies.map(press));
  return {
    outcome: () => each.map((one) => one.outcome()).join('; '),
    end: () => each.forEach((one) => one.end()),
  };
}

/** Connections that send their request and read nothing after the first bytes of the answer. */
function unreadRequests(studio, cookie, target) {
  const held = [];
  const request = `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${studio.port}\r\nCookie: ${cookie}\r\n\r\n`;
  for (let i = 0; i < HTTP_REQUESTS; ++i) {
    const socket = net.connect({ host: '127.0.0.1', port: studio.port });
    const entry = { socket, status: 'none yet' };
    held.push(entry);
    socket.once('data', (chunk) => {
      socket.pause();
      entry.status = chunk.subarray(9, 12).toString();
    });
    socket.on('error', () => {}).on('close', () => (entry.status = `${entry.status}, closed`));
    socket.write(request);
  }
  return {
    outcome: () => {
      const statuses = {};
      for (const { status } of held) statuses[status] = (statuses[status] ?? 0) + 1;
      return Object.entries(statuses)
        .map(([status, n]) => `${n} ${status}`)
        .join(', ');
    },
    end: () => held.forEach(({ socket }) => socket.destroy()),
  };
}

/** The same report asked once more by a screen that reads: its size, or its error. */
async function askedAndRead(studio, cookie, load) {
  if (load.method) {
    const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
    await once(socket, 'open');
    const reply = new Promise((resolve) =>
      socket.on('message', (data) => {
        if (data.subarray(0, 12).toString() === '{"id":"last"') resolve(data);
        else if (data.subarray(0, 4).toString() === '{"e"') resolve(data);
      }),
    );
    socket.send(JSON.stringify({ id: 'last', m: load.method, p: load.params }));
    const data = await reply;
    socket.terminate();
    const parsed = JSON.parse(data);
    return 'e' in parsed ? `refused: ${parsed.e}` : `${parsed.r.length} rows, ${data.length} bytes`;
  }
  const response = await studio.fetch(load.target, { cookie });
  const body = await response.arrayBuffer();
  return `${response.status}, ${body.byteLength} bytes`;
}

try {
  const roles = { range: 'scheduler', log: 'scheduler', csv: 'traffic', doc: 'traffic' };
  roles.computers = 'scheduler';
  const { devices, cookies } = pairedComputers(['scheduler', 'traffic']);
  const cookie = cookies[roles[MODE] ?? 'traffic'];
  // The other scheduler computers of the computers' case.
  const others = Array.from({ length: COMPUTERS - 1 }, (_, i) => {
    const paired = pairedComputers(['scheduler']);
    devices.push({ ...paired.devices[0], id: `id-scheduler-${i + 2}` });
    return paired.cookies.scheduler;
  });
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  const spot = {
    ...{ id: 'spot', path: path.join(scratch, 'spot.wav'), kind: 'advert', category: 'advert' },
    ...{ title: 'A bench spot', artist: 'Bench', duration: 20, playable: true, missing: false },
  };
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks: { spot } }));
  if (MODE === 'asrun' || MODE === 'log') asRunDay(data);
  const studio = await newStudio(run, data, scratch);
  if (process.env.SOLVANE_PROGRAM) studio.program = process.env.SOLVANE_PROGRAM;
  await studio.start();
  if (MODE === 'range') await addDailyShows(studio, DAILY_EVENTS, today);
  if (MODE === 'computers') await addDailyShows(studio, COMPUTERS_EVENTS, today);
  if (MODE === 'csv' || MODE === 'doc') await campaigns(studio);
  // The harness's own screen would parse every event.
  studio.screen.socket.terminate();

  const from = Date.now();
  const last = localDate(Date.now() + REPORT_DAYS * DAY_MS);
  const loads = {
    range: { method: 'schedule:range', params: { from, to: from + RANGE_DAYS * DAY_MS } },
    computers: { method: 'schedule:range', params: { from, to: from + COMPUTERS_DAYS * DAY_MS } },
    log: { method: 'log:read', params: { kind: 'asrun', date: today } },
    csv: { target: `/api/ads/csv?from=${today}&to=${last}` },
    doc: { target: `/api/ads/doc?from=${today}&to=${last}` },
    asrun: { target: `/api/asrun.csv?date=${today}` },
  };
  const chosen = loads[MODE];
  const before = studio.status('VmRSS');
  const size = await askedAndRead(studio, cookie, chosen);
  const request = { m: chosen.method, p: chosen.params };
  const pressing =
    MODE === 'computers'
      ? await everyComputer([cookie, ...others], (each) =>
          unreadSockets(studio, each, request, COMPUTER_REQUESTS),
        )
      : chosen.method
        ? await unreadSockets(studio, cookie, request)
        : unreadRequests(studio, cookie, chosen.target);
  const sampled = resourcePeaks(studio, 200);
  await sleep(WATCH_MS);
  const { rss: peak, threads } = sampled.stop().most;
  const during = studio.status('VmRSS');
  const outcome = pressing.outcome();
  const meanwhile = await askedAndRead(studio, cookie, chosen);
  pressing.end();
  console.log(
    `${MODE}: one read alone ${size}; under the load: ${outcome}; the studio ${before >> 10} MiB ` +
      `before, ${peak >> 10} MiB at its peak (+${(peak - before) >> 10} MiB), ${during >> 10} MiB ` +
      `after ${WATCH_MS / 1000} s, ${threads} threads at most; asked again meanwhile and read: ` +
      `${meanwhile}; ${load()}`,
  );
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
