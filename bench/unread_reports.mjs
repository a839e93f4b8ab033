// Large replies and reports that their computer asks for and never reads:
//   range   a scheduler computer sends 160 "schedule:range" of 48 days (48,000 rows) on 8 sockets
//           that read nothing, with 1,000 daily events in the schedule
//   csv     a commercials computer sends 100 GET /api/ads/csv of 400 days at once and reads none,
//           with 10 campaigns booked into 24 breaks an hour
//   doc     the same with /api/ads/doc
//   asrun   100 GET /api/asrun.csv of a day of 86,400 one-second items, never read
//   log     160 "log:read" of that day on 8 sockets that read nothing
//   ads     "ads:get" of 7,000 clients, 32 on 8 sockets that read nothing from each of three
//           computers
// For each: how much the studio grows over 30 s, how the requests were answered, and whether the
// same report, asked once more and read, then comes whole.
//   desks   a recorder, a presenter and a producer, 8 sockets each, ask 250 of each of their
//           largest answers ("studio:snapshot" with a 10,000-item rundown, "library:list" of
//           50,000 tracks, "log:read" of that day, "callers:list" of 10,000 callers, "rec:list" of
//           500 sessions) and read them at full speed; "desks-unread" the same, read by none: how
//           much the studio grows, how many were answered and how many sockets were closed
//   asked   reports that one computer asks for at once and reads, over 400 days of an as-run log
//           of an item a minute, one in five a spot: 10 and 100 days as CSV, 5 certificate CSVs of
//           the 400 days, and the printed certificate of one campaign alone and beside those five
//   computers  three scheduler computers each send 40 "schedule:range" of 30 days on 8 sockets
//           that read nothing, with 1,500 daily events in the schedule
//   node bench/unread_reports.mjs range|csv|doc|asrun|log|ads|desks|desks-unread|asked|computers
//   (SOLVANE_PRESET picks the build, SOLVANE_PROGRAM another program, such as the build before a
//   change)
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

const DESK_SOCKETS = 8;
const DESK_ASKS = 250;
const DESK_METHODS = {
  recorder: ['studio:snapshot', 'log:read', 'rec:list'],
  presenter: ['studio:snapshot', 'library:list', 'log:read', 'callers:list', 'rec:list'],
  producer: ['studio:snapshot', 'library:list', 'log:read', 'callers:list', 'rec:list'],
};

/** The documents and files of a busy station's desks: tracks, callers and recorded sessions. */
function desksData(data) {
  const tracks = {};
  for (let i = 0; i < 50_000; ++i) {
    tracks[`t${i}`] = {
      ...{ id: `t${i}`, path: `/music/${i}.mp3`, kind: 'music', category: 'Pop' },
      ...{ title: `Title ${i}`, artist: `Artist ${i % 97}`, duration: 180 },
      ...{ playable: true, missing: false },
    };
  }
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks }));
  const callers = Array.from({ length: 10_000 }, (_, i) => ({
    ...{ id: `c${i}`, name: `Caller ${i}`, location: 'Town', topic: `Topic of call ${i}` },
    ...{ phone: `+4412345${i}`, line: '', notes: 'Wants to talk about the weather' },
    ...{ status: 'waiting', at: Date.now(), changed: Date.now(), by: 'Producer' },
  }));
  fs.writeFileSync(path.join(data, 'producer.json'), JSON.stringify({ callers }));
  for (let i = 0; i < 500; ++i) {
    const folder = path.join(data, 'Recordings', `session-${i}`);
    fs.mkdirSync(folder, { recursive: true });
    const session = {
      ...{ id: `s${i}`, name: `Show ${i}`, host: 'Host', started: Date.now() - i * 3_600_000 },
      ...{ state: 'done', tracks: [{ key: 'program', file: 'program.wav' }], markers: [] },
    };
    fs.writeFileSync(path.join(folder, 'session.json'), JSON.stringify(session));
  }
}

/** One desk's sockets, each asking its share of the desk's requests; counted as they come. */
async function deskSockets(studio, cookie, methods, read) {
  const tally = { asked: 0, answered: 0, refused: 0, closed: 0, errors: {} };
  const sockets = [];
  for (let s = 0; s < DESK_SOCKETS; ++s) {
    const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
    await once(socket, 'open');
    if (!read) socket._socket.pause();
    socket.on('message', (data) => {
      const head = data.subarray(0, 6).toString();
      if (head === '{"id":') ++tally.answered;
      else if (head === '{"e":"') {
        ++tally.refused;
        const why = data.subarray(6, 40).toString();
        tally.errors[why] = (tally.errors[why] ?? 0) + 1;
      }
    });
    socket.on('close', (code) => {
      ++tally.closed;
      tally.code = code;
    });
    sockets.push(socket);
  }
  for (const m of methods) {
    const p = m === 'log:read' ? { kind: 'asrun', date: today } : undefined;
    for (let i = 0; i < DESK_ASKS; ++i) {
      sockets[tally.asked++ % DESK_SOCKETS].send(JSON.stringify({ id: tally.asked, m, p }));
    }
  }
  return { sockets, tally };
}

async function desks(read) {
  const roles = Object.keys(DESK_METHODS);
  const { devices, cookies } = pairedComputers(roles);
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  desksData(data);
  asRunDay(data);
  const studio = await newStudio(run, data, scratch);
  await studio.start();
  for (let i = 0; i < 2; i++) {
    const items = Array.from({ length: 5000 }, (_, j) => `t${j}`);
    await studio.call('rundown:insert', { items });
  }
  studio.screen.socket.terminate();
  const before = studio.status('VmRSS');
  const sampled = resourcePeaks(studio, 100);
  const started = Date.now();
  const byDesk = {};
  for (const role of roles) {
    byDesk[role] = await deskSockets(studio, cookies[role], DESK_METHODS[role], read);
  }
  const tallies = Object.values(byDesk).map(({ tally }) => tally);
  const settled = () =>
    tallies.every((t) => t.answered + t.refused >= t.asked || t.closed === DESK_SOCKETS);
  while (Date.now() - started < (read ? 300_000 : WATCH_MS) && !(read && settled())) {
    await sleep(250);
  }
  const { rss: peak, threads } = sampled.stop().most;
  const seconds = ((Date.now() - started) / 1000).toFixed(0);
  const sum = (key) => tallies.reduce((total, t) => total + t[key], 0);
  const desksSaid = roles
    .map((role) => {
      const { tally } = byDesk[role];
      const errors = Object.entries(tally.errors).map(([why, n]) => `${n} "${why}…"`);
      return (
        `${role} ${tally.answered} answered, ${tally.refused} errors (${errors.join(', ')}), ` +
        `${tally.closed} closed${tally.closed ? ` with ${tally.code}` : ''}`
      );
    })
    .join('; ');
  console.log(
    `${MODE}: ${sum('asked')} asked, ${sum('answered')} answered, ${sum('refused')} errors, ` +
      `${sum('closed')} of ${roles.length * DESK_SOCKETS} sockets closed in ${seconds} s ` +
      `(${desksSaid}); the studio ${before >> 10} MiB before, ${peak >> 10} MiB at its peak ` +
      `(+${(peak - before) >> 10} MiB), ${threads} threads at most; ${load()}`,
  );
  for (const { sockets } of Object.values(byDesk)) sockets.forEach((s) => s.terminate());
}

/** A commercials document of many clients, as a station that has sold for years keeps. */
function adsDocument(clients) {
  return {
    clients: Array.from({ length: clients }, (_, i) => ({
      ...{ id: `c${i}`, name: `Client ${i}`, contact: `Contact ${i}`, phone: `+4412345${i}` },
      ...{ email: `client${i}@example.com`, notes: `Notes on client ${i} `.padEnd(1400, 'n') },
    })),
    campaigns: [],
    breaks: [],
  };
}

/** "ads:get" of a large commercials document, asked 32 times by each of three computers. */
async function adsUnread() {
  const roles = ['presenter', 'producer', 'scheduler'];
  const { devices, cookies } = pairedComputers(roles);
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  fs.writeFileSync(path.join(data, 'ads.json'), JSON.stringify(adsDocument(7_000)));
  const studio = await newStudio(run, data, scratch);
  await studio.start();
  studio.screen.socket.terminate();
  const chosen = { method: 'ads:get', params: {} };
  const size = await askedAndRead(studio, cookies[roles[0]], chosen);
  const before = studio.status('VmRSS');
  const sampled = resourcePeaks(studio, 100);
  const pressing = [];
  for (const role of roles) {
    pressing.push(await unreadSockets(studio, cookies[role], { m: chosen.method }, 32));
  }
  await sleep(WATCH_MS);
  const { rss: peak, threads } = sampled.stop().most;
  const during = studio.status('VmRSS');
  const outcome = pressing.map((p) => p.outcome()).join(', ');
  const meanwhile = await askedAndRead(studio, cookies[roles[0]], chosen);
  pressing.forEach((p) => p.end());
  console.log(
    `ads: one read alone ${size}; under the load: ${outcome}; the studio ${before >> 10} MiB ` +
      `before, ${peak >> 10} MiB at its peak (+${(peak - before) >> 10} MiB), ${during >> 10} MiB ` +
      `after ${WATCH_MS / 1000} s, ${threads} threads at most; asked again meanwhile and read: ` +
      `${meanwhile}; ${load()}`,
  );
}

const LOGGED_DAYS = 400;
const LOGGED_CAMPAIGNS = 100;

/** Days of the as-run log of an item a minute, one in five a spot, ending today. */
function loggedDays(data) {
  const folder = path.join(data, 'logs', 'asrun');
  fs.mkdirSync(folder, { recursive: true });
  const days = [];
  for (let d = LOGGED_DAYS - 1; d >= 0; --d) {
    const day = localDate(Date.now() - d * DAY_MS);
    const midnight = new Date(`${day}T00:00:00`).getTime();
    const lines = [];
    for (let i = 0; i < 1440; ++i) {
      const spot = i % 5 === 0;
      const at = midnight + i * 60_000;
      const c = (d * 288 + i / 5) % LOGGED_CAMPAIGNS;
      lines.push(
        JSON.stringify({
          ad: spot ? { breakAt: at, breakId: `b${i}`, campaignId: `c${c}`, clientId: 'k1' } : null,
          ...{ artist: `Artist ${i % 300}`, category: 'Pop', code: `C${i}`, durationSec: 180.0 },
          ...{ kind: spot ? 'advert' : 'music', playedSec: 180.0, source: 'auto' },
          ...{ status: 'aired', t: at, title: `Item ${i}`, trackId: `t${i}` },
        }),
      );
    }
    fs.writeFileSync(path.join(folder, `${day}.jsonl`), `${lines.join('\n')}\n`);
    days.push(day);
  }
  return days;
}

/** Every target asked at once by one computer and read: how many came 200, and the slowest. */
async function askedAtOnce(studio, cookie, targets) {
  const began = performance.now();
  const answers = await Promise.all(
    targets.map(async (target) => {
      const response = await studio.fetch(target, { cookie });
      const bytes = (await response.arrayBuffer()).byteLength;
      return { status: response.status, bytes, ms: performance.now() - began };
    }),
  );
  const whole = answers.filter((a) => a.status === 200).length;
  const slowest = Math.max(...answers.map((a) => a.ms));
  const refused = answers.length - whole;
  return `${whole} of ${answers.length} answered 200 (${refused} refused), the slowest in ${(slowest / 1000).toFixed(1)} s`;
}

async function asked(studio, cookie, days) {
  const first = days[0];
  const last = days.at(-1);
  const proof = `/api/ads/csv?proof=1&from=${first}&to=${last}`;
  const certificate = `/api/ads/doc?proof=1&from=${first}&to=${last}&campaign=c7`;
  const lines = [];
  for (const count of [10, 100]) {
    const targets = days.slice(-count).map((d) => `/api/asrun.csv?date=${d}`);
    lines.push(`${count} as-run days: ${await askedAtOnce(studio, cookie, targets)}`);
  }
  lines.push(`5 certificate CSVs: ${await askedAtOnce(studio, cookie, Array(5).fill(proof))}`);
  for (let i = 0; i < 3; ++i) {
    const began = performance.now();
    const response = await studio.fetch(certificate, { cookie });
    const bytes = (await response.arrayBuffer()).byteLength;
    lines.push(
      `the certificate alone: ${response.status}, ${bytes} bytes in ${((performance.now() - began) / 1000).toFixed(2)} s`,
    );
  }
  // The certificate asked by another computer while this one has its five CSVs made.
  const { cookies } = studio.others;
  const crowd = askedAtOnce(studio, cookie, Array(5).fill(proof));
  const began = performance.now();
  const response = await studio.fetch(certificate, { cookie: cookies.scheduler });
  const bytes = (await response.arrayBuffer()).byteLength;
  lines.push(
    `the certificate beside 5 certificate CSVs: ${response.status}, ${bytes} bytes in ${((performance.now() - began) / 1000).toFixed(2)} s; the CSVs: ${await crowd}`,
  );
  return lines.join('\n');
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
    return 'e' in parsed
      ? `refused: ${parsed.e}`
      : `${(parsed.r.clients ?? parsed.r).length} rows, ${data.length} bytes`;
  }
  const response = await studio.fetch(load.target, { cookie });
  const body = await response.arrayBuffer();
  return `${response.status}, ${body.byteLength} bytes`;
}

async function reports() {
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
  const days = MODE === 'asked' ? loggedDays(data) : [];
  const studio = await newStudio(run, data, scratch);
  if (process.env.SOLVANE_PROGRAM) studio.program = process.env.SOLVANE_PROGRAM;
  await studio.start();
  if (MODE === 'asked') {
    studio.others = { cookies };
    console.log(`${await asked(studio, cookie, days)}\n${load()}`);
  } else {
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
  }
}

try {
  if (MODE === 'desks' || MODE === 'desks-unread') await desks(MODE === 'desks');
  else if (MODE === 'ads') await adsUnread();
  else await reports();
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
