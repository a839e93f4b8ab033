// What one paired computer can make the studio hold over its sockets, and whether everyone else
// still gets in meanwhile. Two floods, one after the other:
// - unfinished messages: a DJ computer's sockets on /ws that each send a text frame without its
//   final bit and then continuation frames of 1 MiB, and never finish: how much the studio grows,
//   and how many of them it closes, with which code;
// - upgrades: a traffic computer's cookie upgrading /ws again and again from another computer,
//   sending nothing afterwards, then 400 sockets of a DJ cookie from this computer: how many
//   sockets and descriptors the studio holds, and whether a pairing page, a screen and a listener
//   from another address still get in.
//   node bench/socket_flood.mjs [sockets] [frames] [upgrades]   (SOLVANE_PRESET: the build)
// Needs root: the other computer is a network namespace joined to this one by a virtual cable, so
// that its connections are not this computer's own.
import { once } from 'node:events';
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
/** Each process of the other computer holds at most this many, within its own descriptors. */
const PER_WORKER = 9_000;
const MIB = 1 << 20;

const upgradeRequest = (cookie, target = '/ws') =>
  `GET ${target} HTTP/1.1\r\nHost: studio\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n` +
  'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
  `Cookie: ${cookie}\r\n\r\n`;

/** The status of the answer's head, 0 when the connection ended first; the socket stays open. */
function headStatus(socket) {
  return new Promise((resolve) => {
    let head = '';
    const done = (status) => {
      socket.off('data', onData);
      resolve(status);
    };
    const onData = (chunk) => {
      head += chunk.toString('latin1');
      if (head.includes('\r\n')) done(Number(head.slice(9, 12)) || 0);
    };
    socket.on('data', onData);
    socket.once('close', () => done(0));
    socket.once('error', () => done(0));
  });
}

/** Opens a connection, sends `bytes` and gives the socket with the status of its answer. */
function request(options, bytes) {
  const socket = net.connect(options);
  socket.on('error', () => {});
  socket.setNoDelay(true);
  socket.write(bytes);
  return headStatus(socket).then((status) => ({ socket, status }));
}

/** A listener of /live.mp3 for 3 s: the status it got, and at what rate. */
async function live(host, port, localAddress) {
  const got = await listenFor(host, port, 3000, localAddress);
  const kbits = ((8 * got.bytes) / got.ms).toFixed(0);
  return `${got.status.split(' ')[1] ?? 'nothing'} at ${kbits} kbit/s`;
}

/** Whether others still get in: each check in a sentence. */
async function othersGetIn(studio, worker, cookie) {
  const from = OTHER_ADDRESSES[1];
  const got = await ask(worker, {
    others: {
      host: STUDIO_ADDRESS,
      port: studio.port,
      publicPort: studio.publicPort,
      from,
      cookie,
    },
  });
  const screen = await studio.connect();
  const started = performance.now();
  await screen.call('studio:snapshot');
  const answered = performance.now() - started;
  screen.socket.close();
  const listener = await live('127.0.0.1', studio.publicPort);
  return (
    `from another address: /pair ${got.pair}, a screen ${got.screen}, /listen ${got.listen}, ` +
    `/live.mp3 ${got.live}; from this computer: a screen answered in ${answered.toFixed(0)} ms, ` +
    `/live.mp3 ${listener}`
  );
}

const rss = (studio) => studio.status('VmRSS') / 1024;
const descriptors = (studio) => fs.readdirSync(`/proc/${studio.process.pid}/fd`).length;

/** Sockets that each send an unfinished text message of `frames` frames of 1 MiB. */
async function unfinishedMessages(studio, count, frames) {
  const cookie = await studio.pair('dj', 'DJ flood');
  const before = rss(studio);
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, rss(studio))), 20);
  const codes = new Map();
  const part = Buffer.alloc(MIB, 'x');
  const sockets = [];
  for (let i = 0; i < count; ++i) {
    const socket = studio.socket('/ws', cookie);
    socket.closedWith = new Promise((resolve) => socket.on('close', resolve));
    sockets.push(socket);
  }
  const started = performance.now();
  await Promise.all(
    sockets.map(async (socket) => {
      await Promise.race([once(socket, 'open'), socket.closedWith]);
      for (let i = 0; i < frames && socket.readyState === socket.OPEN; ++i) {
        await new Promise((resolve) => socket.send(part, { fin: false }, resolve));
      }
      // What was sent has reached the studio once its sending buffer is empty, or it closed.
      while (socket.readyState === socket.OPEN && socket._socket.writableLength > 0) {
        await sleep(20);
      }
    }),
  );
  await sleep(1000);
  clearInterval(sampler);
  for (const socket of sockets) {
    if (socket.readyState !== socket.OPEN) {
      const code = await socket.closedWith;
      codes.set(code, (codes.get(code) ?? 0) + 1);
    }
  }
  const open = sockets.filter((socket) => socket.readyState === socket.OPEN).length;
  console.log(
    `${count} sockets of one DJ computer, each ${frames} frames of 1 MiB of one message, sent in ` +
      `${((performance.now() - started) / 1000).toFixed(1)} s: the studio grew from ` +
      `${before.toFixed(0)} MB to at most ${peak.toFixed(0)} MB (+${(peak - before).toFixed(0)} MB); ` +
      `${open} still open, closed: ${[...codes].map(([c, n]) => `${n} with ${c}`).join(', ') || 'none'}`,
  );
  return { sockets, cookie };
}

async function main() {
  const count = Number(process.argv[2] ?? 48);
  const frames = Number(process.argv[3] ?? 60);
  const upgrades = Number(process.argv[4] ?? 18_500);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
  fs.chmodSync(scratch, 0o755);
  const run = new Run();
  try {
    // The upgrades come from the other computer's first address; the first process checks from its
    // second that everyone else still gets in.
    const [checker, ...workers] = await otherComputer(
      run,
      HERE,
      1 + Math.ceil(upgrades / PER_WORKER),
    );
    const studio = await startPlayingStudio(run, scratch);
    const checkCookie = await studio.pair('scheduler', 'Checking desk');
    console.log(`before: ${rss(studio).toFixed(0)} MB, ${descriptors(studio)} descriptors`);
    console.log(`  ${await othersGetIn(studio, checker, checkCookie)}`);

    const flood = await unfinishedMessages(studio, count, frames);
    console.log(`  ${await othersGetIn(studio, checker, checkCookie)}`);
    for (const socket of flood.sockets) socket.terminate();
    await sleep(1000);
    console.log(`  once they are gone: ${rss(studio).toFixed(0)} MB`);

    const cookie = await studio.pair('traffic', 'Traffic flood');
    const beforeRss = rss(studio);
    const started = performance.now();
    const share = Math.ceil(upgrades / workers.length);
    const reports = await Promise.all(
      workers.map((w) =>
        ask(w, { upgrade: { host: STUDIO_ADDRESS, port: studio.port, count: share, cookie } }),
      ),
    );
    const total = (status) => reports.reduce((n, r) => n + (r.statuses[status] ?? 0), 0);
    const statuses = [...new Set(reports.flatMap((r) => Object.keys(r.statuses)))].sort();
    console.log(
      `${share * workers.length} upgrades of one traffic computer from another address in ` +
        `${((performance.now() - started) / 1000).toFixed(1)} s: ` +
        `${statuses.map((s) => `${total(s)} answered ${s === '0' ? 'nothing' : s}`).join(', ')}; ` +
        `the studio holds ${descriptors(studio)} descriptors and ` +
        `${rss(studio).toFixed(0)} MB (was ${beforeRss.toFixed(0)} MB)`,
    );
    console.log(`  ${await othersGetIn(studio, checker, checkCookie)}`);

    const djCookie = await studio.pair('dj', 'DJ local');
    const local = await Promise.all(
      Array.from({ length: 400 }, () =>
        request({ host: '127.0.0.1', port: studio.port }, upgradeRequest(djCookie)),
      ),
    );
    const kept = local.filter(({ status }) => status === 101).length;
    const refused = local.filter(({ status }) => status === 503).length;
    console.log(
      `400 upgrades of one DJ computer from this computer: ${kept} kept, ${refused} refused ` +
        `with 503; the studio holds ${descriptors(studio)} descriptors`,
    );
    console.log(`  ${await othersGetIn(studio, checker, checkCookie)}`);
    for (const { socket } of local) socket.destroy();
    await Promise.all(workers.map((w) => ask(w, { stop: true })));
    await studio.stop();
  } finally {
    await run.end();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

// ---- A worker of the other computer. ----
function serveAsWorker() {
  const open = new Set();
  const keep = (socket) => {
    open.add(socket);
    socket.on('close', () => open.delete(socket));
  };
  process.on('message', async (order) => {
    if (order.upgrade) {
      const { host, port, count, cookie } = order.upgrade;
      const statuses = {};
      for (let i = 0; i < count; i += 200) {
        const batch = [];
        for (let j = i; j < Math.min(count, i + 200); ++j) {
          const options = { host, port, localAddress: OTHER_ADDRESSES[0] };
          batch.push(request(options, upgradeRequest(cookie)));
        }
        for (const { socket, status } of await Promise.all(batch)) {
          statuses[status] = (statuses[status] ?? 0) + 1;
          // Reads nothing more, as a computer that only holds its sockets.
          socket.pause();
          keep(socket);
        }
      }
      process.send({ statuses });
    } else if (order.others) {
      const { host, port, publicPort, from, cookie } = order.others;
      const status = async (options, bytes) => {
        const { socket, status: got } = await request({ ...options, localAddress: from }, bytes);
        socket.destroy();
        return got;
      };
      const studioPort = { host, port };
      process.send({
        pair: await status(studioPort, 'GET /pair HTTP/1.0\r\n\r\n'),
        screen: await status(studioPort, upgradeRequest(cookie)),
        listen: await status({ host, port: publicPort }, 'GET /listen HTTP/1.0\r\n\r\n'),
        live: await live(host, publicPort, from),
      });
    } else if (order.stop) {
      for (const socket of open) socket.destroy();
      process.send({ stopped: true });
    }
  });
  process.send({ ready: true });
}

if (process.argv[2] === '--worker') serveAsWorker();
else if (await inNetworkOfItsOwn(HERE)) await main();
