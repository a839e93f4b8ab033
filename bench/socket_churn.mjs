// What one paired computer's screen sockets cost the station while it plays a rundown of one-second
// tracks (so that the tick has work every second):
//   opens  a DJ computer opens and closes "/ws" on 4 connections at once for 30 s, asking nothing,
//          with the rundown at its 10,000 items
//   asks   250 "studio:snapshot" at once on one socket, read at once, with the same rundown
//   small  16,000 "studio:snapshot" on one socket with a one-item rundown (a minute's track), read
//          as they come
//   node bench/socket_churn.mjs [opens|asks|small|all]
// Reports the longest silence in the programme (heard on /ws/monitor), the worst lateness of the
// automation tick that the studio logged, the studio's growth in memory and threads at their peak,
// and the load average. SOLVANE_PRESET picks the build (release by default); SOLVANE_PROGRAM
// another program, such as the build before a change.
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { toneTracks } from '../tests/support/audio.mjs';
import { pairedComputers, until } from '../tests/support/studio.mjs';
import {
  Run,
  benchStudio,
  loadAverage,
  resourcePeaks,
  seconds,
  silenceWatch,
  tickLateness,
} from './run.mjs';

const MODE = process.argv[2] ?? 'all';
const OPENERS = 4;
const OPEN_MS = 30_000;
const ASKS = 250;
const SMALL_ASKS = 16_000;
const RUNDOWN = 10_000;

/** The studio's resident memory and threads before and at their peaks, told when `stop`ped. */
function peaks(studio) {
  const sampled = resourcePeaks(studio);
  return {
    stop() {
      const { before, most } = sampled.stop();
      const [rss, peakRss] = [before.rss >> 10, most.rss >> 10];
      return (
        `the studio ${rss} MiB before, ${peakRss} MiB at its peak (+${peakRss - rss}), ` +
        `${before.threads} threads before, ${most.threads} at most (+${most.threads - before.threads})`
      );
    },
  };
}

/** What the load did to the air, once the studio has said the worst of the last 10 s. */
async function airReport(studio, watch, logged) {
  await sleep(10_500);
  return (
    `longest silence in the programme ${seconds(watch.longestMs())}; ` +
    `${tickLateness(studio, logged)}; ${loadAverage()}`
  );
}

async function opens(studio, watch, cookie) {
  const logged = studio.fileLog().length;
  watch.reset();
  const sampled = peaks(studio);
  let opened = 0;
  const started = performance.now();
  await Promise.all(
    Array.from({ length: OPENERS }, async () => {
      while (performance.now() - started < OPEN_MS) {
        const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 30 });
        const [outcome] = await Promise.race([once(socket, 'open'), once(socket, 'close')]);
        if (outcome === undefined && socket.readyState === socket.OPEN) opened++;
        socket.terminate();
      }
    }),
  );
  const grown = sampled.stop();
  console.log(
    `${opened} sockets opened and closed by a DJ computer on ${OPENERS} connections in ` +
      `${seconds(OPEN_MS)}: ${grown}\n  ${await airReport(studio, watch, logged)}`,
  );
}

/** Sends `count` "studio:snapshot" on one socket and waits for every answer. */
async function asks(studio, watch, cookie, count) {
  const logged = studio.fileLog().length;
  const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
  await once(socket, 'open');
  let answered = 0;
  let size = 0;
  const refused = [];
  socket.on('message', (data) => {
    if (data.subarray(0, 4).toString() === '{"d"') return;
    if (data.subarray(0, 5).toString() === '{"e":') refused.push(JSON.parse(data.toString()).e);
    size = data.length;
    answered++;
  });
  watch.reset();
  const sampled = peaks(studio);
  const started = performance.now();
  for (let id = 1; id <= count; id++) socket.send(JSON.stringify({ id, m: 'studio:snapshot' }));
  await until(() => answered >= count, 'every answer');
  const took = performance.now() - started;
  const grown = sampled.stop();
  socket.terminate();
  console.log(
    `${count} "studio:snapshot" on one socket, answers of ${(size / 1e6).toFixed(1)} MB, all ` +
      `answered in ${seconds(took)}${refused.length ? ` (${refused.length} refused: ${refused[0]})` : ''}: ` +
      `${grown}\n  ${await airReport(studio, watch, logged)}`,
  );
}

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
fs.chmodSync(scratch, 0o755);
const run = new Run();
try {
  const { devices, cookies } = pairedComputers(['presenter', 'dj']);
  const songs = Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`song${i}`, 1]));
  songs.long = 60;
  const tracks = await toneTracks(scratch, songs, { frequency: 330, format: 'flac' });
  const studio = await benchStudio(run, scratch, {
    security: { devices },
    library: { tracks },
    settings: {
      crossfade: { seconds: 0.2, jingleOverlap: 0.1, fadeInNext: false, stopFade: 0.2 },
      normalize: { on: false },
      autoDj: { enabled: false },
    },
  });
  const control = await studio.connect();
  const fill = async (length) => {
    for (let held = 0; held < length; held += 5000) {
      const items = Array.from({ length: Math.min(5000, length - held) }, (_, i) => `song${i % 8}`);
      await control.call('rundown:insert', { items });
    }
  };
  const watch = silenceWatch(studio, cookies.presenter);
  console.log(`${studio.program}: ${loadAverage()}`);
  if (MODE !== 'small') {
    await fill(RUNDOWN);
    await control.call('deck:next');
    await until(() => watch.heard(), 'the programme heard');
    // The harness's screen would read every snapshot of the whole rundown.
    control.socket.terminate();
    await sleep(3000);
    if (MODE !== 'asks') await opens(studio, watch, cookies.dj);
    if (MODE !== 'opens') await asks(studio, watch, cookies.dj, ASKS);
  } else {
    await control.call('rundown:insert', { items: ['long'] });
    await control.call('deck:next');
    await until(() => watch.heard(), 'the programme heard');
    control.socket.terminate();
    await asks(studio, watch, cookies.dj, SMALL_ASKS);
  }
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
