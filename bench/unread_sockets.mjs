// What one computer's sockets can make the studio hold:
//   node bench/unread_sockets.mjs stalled   one DJ screen that never reads while a producer saves
//                                           an empty playlist 20 times, with 200 playlists of
//                                           5,000 items stored: how much the studio grows
//                                           ("stalled none": the saves alone)
//   node bench/unread_sockets.mjs seats     a DJ computer that sends nine unfinished 40 MiB
//                                           messages at once, more than its share holds, then
//                                           opens 3,000 sockets more, keeping those it gets and
//                                           answering no close: how many of the nine the studio
//                                           kept, and how many descriptors it holds at once
// (SOLVANE_PRESET picks the build, release by default.)
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { rawConnection, upgradeRequest } from '../tests/support/hostile.mjs';
import { pairedComputers, until } from '../tests/support/studio.mjs';
import { Run, newStudio } from './run.mjs';

const MODE = process.argv[2] ?? 'stalled';
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const load = () =>
  `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`;

/** 200 shows of 5,000 tracks each, as the largest real station keeps. */
function storedShows() {
  const shows = Object.fromEntries(
    Array.from({ length: 200 }, (_, show) => {
      const id = `show-${show}`;
      const items = [];
      for (let i = 0; i < 5000; i++) {
        items.push({
          type: 'track',
          trackId: `t${show}x${i}`.padEnd(14, '0'),
          category: null,
          text: null,
        });
      }
      return [id, { id, name: `Show ${show}`, color: '#888888', updated: 1, items }];
    }),
  );
  return { items: shows, recycle: [] };
}

async function stalled(studio, cookies) {
  // "stalled none": the same saves without it, for what the saves alone cost.
  const alone = process.argv[3] === 'none';
  if (!alone) {
    const deaf = studio.socket('/ws', cookies.dj);
    await once(deaf, 'open');
    deaf._socket.pause();
  }
  const producer = studio.socket('/ws', cookies.producer, { maxPayload: 2 ** 31 });
  await once(producer, 'open');
  const answers = [];
  producer.on('message', (data) => {
    if (data.subarray(0, 5).toString() === '{"id"' || data.subarray(0, 4).toString() === '{"e"')
      answers.push(data.toString().slice(0, 200));
  });
  const before = studio.status('VmRSS');
  let peak = before;
  for (let id = 1; id <= 20; id++) {
    producer.send(
      JSON.stringify({ id, m: 'playlist:save', p: { id: 'empty', name: 'Empty', items: [] } }),
    );
    await until(() => {
      peak = Math.max(peak, studio.status('VmRSS'));
      return answers.length >= id;
    }, 'the save');
  }
  const after = studio.status('VmRSS');
  console.log(
    `20 saves ${alone ? 'alone' : 'with a screen that reads nothing'}: studio ${before >> 10} MiB before, ` +
      `${peak >> 10} MiB at its peak (+${(peak - before) >> 10} MiB), ${after >> 10} MiB after; ` +
      `last answer ${answers.at(-1)}; ${load()}`,
  );
}

async function seats(studio, cookies) {
  const flood = [];
  const closes = [];
  const part = Buffer.alloc(1 << 20, 'x');
  await Promise.all(
    Array.from({ length: 9 }, async () => {
      const socket = studio.socket('/ws', cookies.dj);
      flood.push(socket);
      socket.on('close', (code) => closes.push(code));
      await once(socket, 'open');
      for (let i = 0; i < 40 && socket.readyState === socket.OPEN; ++i) {
        await new Promise((resolve) => socket.send(part, { fin: false }, resolve));
      }
    }),
  );
  const descriptors = () => fs.readdirSync(`/proc/${studio.process.pid}/fd`).length;
  const before = descriptors();
  let most = before;
  let upgraded = 0;
  const kept = [];
  for (let round = 0; round < 30; ++round) {
    await Promise.all(
      Array.from({ length: 100 }, async () => {
        const { socket, received } = rawConnection(studio.port);
        socket.write(upgradeRequest('/ws', cookies.dj, studio.port));
        await until(() => received().includes('\r\n\r\n'), 'the answer');
        if (received().toString('latin1').startsWith('HTTP/1.1 101')) {
          upgraded++;
          kept.push(socket);
        } else {
          socket.destroy();
        }
        most = Math.max(most, descriptors());
      }),
    );
  }
  const stayed = flood.filter((socket) => socket.readyState === socket.OPEN).length;
  console.log(
    `of the nine, ${stayed} kept and ${closes.length} closed (${[...new Set(closes)].join(', ')}); ` +
      `${upgraded} of 3000 sockets upgraded; the studio held ${before} descriptors before, ` +
      `${most} at most (+${most - before}); ${load()}`,
  );
  for (const socket of kept) socket.destroy();
}

try {
  const { devices, cookies } = pairedComputers(['dj', 'producer']);
  const data = path.join(scratch, 'data');
  fs.mkdirSync(data);
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  if (MODE === 'stalled') {
    fs.writeFileSync(path.join(data, 'playlists.json'), JSON.stringify(storedShows()));
  }
  const studio = await newStudio(run, data, scratch);
  await studio.start();
  // The harness's own screen would parse every event.
  studio.screen.socket.terminate();
  await (MODE === 'stalled' ? stalled : seats)(studio, cookies);
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
