// What requests can make the studio store, through the real program.
//   node bench/stored_documents.mjs attack   12 "playlist:save" from a scheduler computer, each
//                                            with one item whose "trackId" is a 20 MB text
//   node bench/stored_documents.mjs real     what real use stores: 200 playlists of 5,000 items,
//                                            a year of schedule with long show notes, a full
//                                            producer's desk and commercials
// Each reports the answers, the time of each request, the documents' sizes on the disk, the
// studio's memory, its start with those documents, and the size of a DJ computer's "app:boot".
// (SOLVANE_PRESET picks the build, release by default.)
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pairedComputers, until } from '../tests/support/studio.mjs';
import { Run, newStudio } from './run.mjs';

const MODE = process.argv[2] ?? 'attack';
const MB = 1e6;
const mb = (bytes) =>
  bytes < MB ? `${(bytes / 1e3).toFixed(1)} kB` : `${(bytes / MB).toFixed(1)} MB`;

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();

/**
 * A screen that takes messages of any size and notes the size of each answer. It never parses an
 * event: the "playlists" event carries every playlist, after every save.
 */
class BigScreen {
  #pending = new Map();
  #nextId = 1;
  sizes = new Map();

  constructor(socket) {
    this.socket = socket;
    socket.on('message', (data) => {
      const text = String(data);
      if (text.startsWith('{"d"')) return;
      const answer = JSON.parse(text);
      this.sizes.set(answer.id, text.length);
      const request = this.#pending.get(answer.id);
      this.#pending.delete(answer.id);
      if ('e' in answer) request?.reject(new Error(answer.e));
      else request?.resolve(answer.r);
    });
  }

  call(method, params) {
    return new Promise((resolve, reject) => {
      const id = this.#nextId++;
      this.#pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, m: method, p: params }), (e) => e && reject(e));
    });
  }
}

async function bigScreen(studio, cookie) {
  const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
  await once(socket, 'open');
  return new BigScreen(socket);
}

/** Starts the studio without the test harness's own screen, which would parse every event. */
async function start(studio) {
  await studio.start();
  studio.screen.socket.terminate();
}

async function timed(action) {
  const started = performance.now();
  const outcome = await action().then(
    (result) => ({ result }),
    (error) => ({ error: error.message }),
  );
  return { ms: performance.now() - started, ...outcome };
}

function fileSize(studio, name) {
  const file = path.join(studio.data, name);
  return fs.existsSync(file) ? fs.statSync(file).size : 0;
}

/** The flush thread has written what is in memory once the files stay the same for a while. */
async function settled(studio, names) {
  let last = '';
  let since = performance.now();
  await until(() => {
    const now = names.map((name) => fileSize(studio, name)).join(',');
    if (now !== last) [last, since] = [now, performance.now()];
    return performance.now() - since > 1500;
  }, 'the documents to be written');
}

function report(studio, names) {
  for (const name of names) {
    console.log(
      `  ${name}: ${mb(fileSize(studio, name))}, .bak ${mb(fileSize(studio, `${name}.bak`))}`,
    );
  }
  console.log(
    `  studio memory: ${mb(studio.status('VmRSS') * 1024)} (peak ${mb(studio.status('VmHWM') * 1024)})`,
  );
}

async function restartAndBoot(studio, cookie) {
  await studio.stop();
  const started = await timed(() => start(studio));
  console.log(`  start with these documents, to a logged-in screen: ${started.ms.toFixed(0)} ms`);
  const dj = await bigScreen(studio, cookie);
  const boot = await timed(() => dj.call('app:boot'));
  const size = dj.sizes.get(1);
  console.log(`  a DJ computer's "app:boot": ${mb(size)} in ${boot.ms.toFixed(0)} ms`);
  console.log(`  studio memory after it: ${mb(studio.status('VmRSS') * 1024)}`);
}

async function attack(studio, cookies) {
  const scheduler = await bigScreen(studio, cookies.scheduler);
  const names = ['playlists.json'];
  for (let i = 0; i < 12; i++) {
    const trackId = String(i % 10).repeat(20 * MB);
    const saved = await timed(() =>
      scheduler.call('playlist:save', {
        name: `Attack ${i}`,
        items: [{ type: 'track', trackId }],
      }),
    );
    const answer = saved.error ? `error "${saved.error}"` : 'saved';
    console.log(`  save ${i + 1}: ${answer} in ${saved.ms.toFixed(0)} ms`);
  }
  await settled(studio, names);
  report(studio, names);
}

const trackId = (n) => (0x10000000000000 + n).toString(16).slice(-14);
const words = (count, seed) =>
  Array.from({ length: count }, (_, i) => ['studio', 'night', 'music', 'guest'][(i + seed) % 4])
    .join(' ')
    .slice(0, 1000);

const SHOWS = 365 * 24;

/** A one-off show for every hour of a year, each with long notes and a description. */
function yearOfShows(count = SHOWS) {
  const first = Date.parse('2030-01-01T00:00:00Z');
  return Array.from({ length: count }, (_, n) => {
    const date = new Date(first + Math.floor(n / 24) * 86_400_000).toISOString().slice(0, 10);
    const hour = String(n % 24).padStart(2, '0');
    return {
      id: `show-${String(n).padStart(5, '0')}`,
      name: `Hour ${hour} on ${date}`,
      action: 'playlist',
      target: `Show ${n % 24}`,
      time: `${hour}:00`,
      startDate: date,
      repeat: 'once',
      host: 'Presenter of the hour',
      notes: words(400, n),
      description: words(400, n + 1),
      genre: 'Talk',
    };
  });
}

async function realUse(studio, cookies) {
  const scheduler = await bigScreen(studio, cookies.scheduler);
  const producer = await bigScreen(studio, cookies.producer);
  const times = [];
  for (let p = 0; p < 200; p++) {
    const items = Array.from({ length: 5000 }, (_, i) =>
      i % 50 === 49
        ? { type: 'note', text: `Say the time and the weather, item ${i}` }
        : { type: 'track', trackId: trackId(p * 5000 + i) },
    );
    const saved = await timed(() => scheduler.call('playlist:save', { name: `Show ${p}`, items }));
    if (saved.error) throw new Error(`playlist ${p}: ${saved.error}`);
    times.push(saved.ms);
  }
  const last = times.slice(-20).sort((a, b) => a - b);
  console.log(
    `  200 playlists of 5,000 items saved; the last 20 took ${last[10].toFixed(0)} ms each (median), at most ${last.at(-1).toFixed(0)} ms`,
  );

  // The year of shows is in the document from the start: saved one at a time, each save would
  // send every screen the whole schedule.
  const added = await timed(() =>
    scheduler.call('schedule:upsert', { ...yearOfShows(1)[0], id: 'show-extra' }),
  );
  if (added.error) throw new Error(`schedule: ${added.error}`);
  console.log(`  one more show added to a year of ${SHOWS} in ${added.ms.toFixed(0)} ms`);

  for (let c = 0; c < 2000; c++) {
    await producer.call('contacts:save', {
      contact: { name: `Caller ${c}`, phone: `+44 20 7946 ${c}`, notes: words(250, c) },
    });
  }
  for (let c = 0; c < 5200; c++) {
    await producer.call('callers:save', {
      caller: { name: `Caller ${c}`, topic: words(50, c), notes: words(120, c), status: 'done' },
    });
  }
  console.log('  2,000 contacts and 5,200 finished calls saved (5,000 kept in the call log)');

  const names = ['playlists.json', 'schedule.json', 'producer.json', 'callarchive.json'];
  await settled(studio, names);
  report(studio, names);
}

try {
  const { devices, cookies } = pairedComputers(['scheduler', 'producer', 'dj']);
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  if (MODE === 'real') {
    const schedule = { events: yearOfShows(), fired: {} };
    fs.writeFileSync(path.join(data, 'schedule.json'), JSON.stringify(schedule));
  }
  const studio = await newStudio(run, data, scratch);
  await start(studio);
  console.log(
    `${MODE}, load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );
  await (MODE === 'real' ? realUse(studio, cookies) : attack(studio, cookies));
  await restartAndBoot(studio, cookies.dj);
  console.log(`load average at the end ${os.loadavg()[0].toFixed(1)}`);
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
