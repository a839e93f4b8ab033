// Listeners that never read, from another computer, against the built-in server's default limit
// of places: how many get in, and how long until a new listener from another address of that
// computer, and one from this computer, gets 200 again; the stalled ones are never opened again.
// With "drip" they read instead, 1 KB every 2 s each (or `bytes`): too slow for the stream,
// never idle. On an Ogg mount (`mount`, else live.mp3) the bench counts where each skipped ahead,
// from the pages' sequence numbers.
//   node bench/stalled_listeners.mjs [drip] [listeners] [seconds] [bytes] [mount]
// (SOLVANE_PRESET: the build)
// Needs root, like bench/half_requests.mjs: the bench runs in a network namespace of its own and
// the other computer is a second one joined to it by a virtual cable.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import {
  OTHER_ADDRESSES,
  Run,
  STUDIO_ADDRESS,
  ask,
  inNetworkOfItsOwn,
  listenFor,
  otherComputer,
  startPlayingStudio,
} from './run.mjs';

const HERE = fileURLToPath(import.meta.url);
/** A new listener is tried this often, and kept this long once it gets in. */
const PROBE_MS = 1000;
const PLAY_MS = 3000;
/** How often a dripping listener reads. */
const DRIP_MS = 2000;

const seconds = (ms) => (ms / 1000).toFixed(1);
const kbits = ({ bytes, ms }) => ((8 * bytes) / ms).toFixed(0);
/** The connections of the public port that the system holds, by state, and what they hold. */
function connectionStates(port) {
  const lines = String(execFileSync('ss', ['-Htan', `( sport = :${port} )`])).split('\n');
  const states = {};
  let queued = 0;
  for (const line of lines.filter(Boolean)) {
    const [state, , sendQueue] = line.split(/\s+/);
    states[state] = (states[state] ?? 0) + 1;
    queued += Number(sendQueue);
  }
  const list = Object.entries(states).map(([state, n]) => `${n} ${state}`);
  return `${list.join(', ')}, holding ${(queued / 1e6).toFixed(1)} MB unsent`;
}

async function main() {
  const args = process.argv.slice(2);
  const drip = args[0] === 'drip';
  if (drip) args.shift();
  const count = Number(args[0] ?? 520);
  const patience = Number(args[1] ?? 300) * 1000;
  const dripBytes = Number(args[2] ?? 1024);
  const mount = args[3] ?? 'live.mp3';
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  try {
    const [worker] = await otherComputer(run, HERE, 1);
    const studio = await startPlayingStudio(run, scratch, { server: {} });
    const { pid } = studio.process;
    const descriptors = () => fs.readdirSync(`/proc/${pid}/fd`).length;
    const listeners = async () => (await studio.call('server:stats')).listeners;
    console.log(`the studio holds ${descriptors()} descriptors`);

    const opened = await ask(worker, {
      stall: {
        host: STUDIO_ADDRESS,
        port: studio.publicPort,
        count,
        drip: drip && dripBytes,
        mount,
      },
    });
    const start = performance.now();
    const since = () => seconds(performance.now() - start);
    const how = drip ? `${dripBytes} bytes every ${DRIP_MS / 1000} s reading` : 'never-reading';
    console.log(
      `${count} ${how} GET /${mount} from ${OTHER_ADDRESSES[0]}: ${opened.statuses}; ` +
        `${await listeners()} listeners, ${descriptors()} descriptors; the public port's ` +
        `connections: ${connectionStates(studio.publicPort)}`,
    );

    const probes = {
      [`a new listener from ${OTHER_ADDRESSES[1]}`]: () =>
        ask(worker, { listen: { host: STUDIO_ADDRESS, port: studio.publicPort, ms: PLAY_MS } }),
      'a new listener from this computer': () => listenFor('127.0.0.1', studio.publicPort, PLAY_MS),
    };
    const pending = new Set(Object.keys(probes));
    let reported = -1;
    // Until both got in, and every stalled listener has gone.
    while ((pending.size || reported > 0) && performance.now() - start < patience) {
      const now = await listeners();
      if (now !== reported) console.log(`  ${since()} s: ${now} listeners`);
      reported = now;
      const tried = [...pending];
      const at = since();
      const answers = await Promise.all(tried.map((what) => probes[what]()));
      for (const [i, got] of answers.entries()) {
        if (!/ 200 /.test(`${got.status} `)) continue;
        pending.delete(tried[i]);
        console.log(`  ${tried[i]}: 200 at ${at} s, then ${kbits(got)} kbit/s for 3 s`);
      }
      await sleep(PROBE_MS);
    }
    for (const what of pending) console.log(`  ${what}: no 200 within ${since()} s`);
    console.log(
      `after ${since()} s: ${await listeners()} listeners, ${descriptors()} descriptors; the ` +
        `public port's connections: ${connectionStates(studio.publicPort)}`,
    );
    const after = await ask(worker, { check: true });
    console.log(`  of the ${count}, ${after.closed} found closed, ${after.open} still open`);
    if (after.pages) {
      console.log(
        `  they read ${after.pages} whole Ogg pages, ${after.broken} broken, and skipped ahead ` +
          `${after.skips} times (${after.skipping} of them at least once)`,
      );
    }
    await studio.stop();
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- The other computer: the stalled listeners from its first address, probes from its second.
function serveAsWorker() {
  const stalled = [];
  // Each dripping listener reads a little from what the socket holds; a paused socket stops
  // taking from the system once it holds its high-water mark.
  const dripping = [];
  let dripBytes = 0;
  setInterval(() => {
    for (const entry of dripping) {
      if (entry.socket.destroyed) continue;
      const chunk = entry.socket.read(dripBytes);
      if (chunk && entry.ogg) readPages(entry, chunk);
    }
  }, DRIP_MS).unref();
  /** Whole pages, and where a page's sequence number is not the one after the last. */
  function readPages(entry, chunk) {
    let bytes = Buffer.concat([entry.pending, chunk]);
    for (;;) {
      const at = bytes.indexOf('OggS');
      if (at < 0 || bytes.length < at + 27) break;
      if (at > 0) entry.broken += 1;
      bytes = bytes.subarray(at);
      const segments = bytes[26];
      if (bytes.length < 27 + segments) break;
      let length = 27 + segments;
      for (let i = 0; i < segments; ++i) length += bytes[27 + i];
      if (bytes.length < length) break;
      const sequence = bytes.readUInt32LE(18);
      const begins = (bytes[5] & 2) !== 0;
      if (entry.sequence !== undefined && !begins && sequence !== entry.sequence + 1) {
        entry.skips += 1;
      }
      entry.sequence = sequence;
      entry.pages += 1;
      bytes = bytes.subarray(length);
    }
    entry.pending = Buffer.from(bytes);
  }
  function stall(host, port, drip, mount) {
    return new Promise((resolve) => {
      const socket = net.connect({ host, port, localAddress: OTHER_ADDRESSES[0] });
      const entry = { socket, status: 'none', closed: false, ogg: mount.endsWith('.opus') };
      Object.assign(entry, { pending: Buffer.alloc(0), pages: 0, broken: 0, skips: 0 });
      stalled.push(entry);
      socket.write(`GET /${mount} HTTP/1.1\r\nHost: studio\r\n\r\n`);
      socket.once('data', (chunk) => {
        // What came with the head stays unread, and so does all that follows.
        socket.pause();
        entry.status = chunk.subarray(9, 12).toString();
        if (entry.ogg) readPages(entry, chunk.subarray(chunk.indexOf('\r\n\r\n') + 4));
        if (drip) dripping.push(entry);
        resolve();
      });
      socket.on('error', () => (entry.closed = true)).on('close', () => (entry.closed = true));
      socket.on('close', resolve);
    });
  }

  process.on('message', async (order) => {
    if (order.stall) {
      const { host, port, count, drip, mount } = order.stall;
      dripBytes = drip;
      for (let i = 0; i < count; i += 100) {
        const batch = [];
        for (let j = i; j < Math.min(count, i + 100); ++j)
          batch.push(stall(host, port, drip, mount));
        await Promise.all(batch);
      }
      const statuses = {};
      for (const { status } of stalled) statuses[status] = (statuses[status] ?? 0) + 1;
      process.send({
        statuses: Object.entries(statuses)
          .map(([status, n]) => `${n} got ${status}`)
          .join(', '),
      });
    } else if (order.listen) {
      const { host, port, ms } = order.listen;
      process.send(await listenFor(host, port, ms, OTHER_ADDRESSES[1]));
    } else if (order.check) {
      // A paused socket notices its end only when it reads again.
      dripping.length = 0;
      for (const { socket } of stalled) socket.resume();
      await sleep(2000);
      const sum = (key) => stalled.reduce((total, s) => total + s[key], 0);
      process.send({
        closed: stalled.filter((s) => s.closed).length,
        open: stalled.filter((s) => !s.closed).length,
        pages: sum('pages'),
        broken: sum('broken'),
        skips: sum('skips'),
        skipping: stalled.filter((s) => s.skips > 0).length,
      });
    }
  });
  process.send({ ready: true });
}

if (process.argv[2] === '--worker') serveAsWorker();
else if (await inNetworkOfItsOwn(HERE)) await main();
