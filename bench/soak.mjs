// The whole station under a long run, and what it leaves behind. Auto-DJ plays short tones of
// distinct pitches, the schedule and a campaign's breaks cut in, the programme goes to Icecast and
// into a multitrack recording, 500 listeners hold the public port, a remote microphone talks on
// /ws/dj, phone calls come and go through SIPp and ten screens stay connected. Meanwhile encoders
// are killed, Icecast dies and comes back, the microphone's and a screen's sockets drop without a
// close, a listener stops reading and a folder is rescanned. At the end:
//   - the programme track of the recording has no silence over 200 ms;
//   - its tones come in the order and at the lengths of the as-run log;
//   - the studio's resident memory, threads and descriptors are flat after the warm-up.
//   node bench/soak.mjs [duration: 30m, 3m, 90s]   (SOLVANE_PRESET picks the build)
// Under AddressSanitizer the freed memory it holds back (256 MB by default) grows the resident size
// for minutes: ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0 shows the
// program's own. Leaks are reported at the orderly exit, which then fails. The studio leaves by
// quick_exit, past ThreadSanitizer's exit code: TSAN_OPTIONS=halt_on_error=1 ends it at a race.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { decode, levelAt, makeTone, RATE } from '../tests/support/audio.mjs';
import { icecastSource, startIcecast } from '../tests/support/icecast.mjs';
import { freeUdpPorts, line, noSipp, register, rtpPeer } from '../tests/support/phone_peer.mjs';
import { asRun, endProcess, freePort, Studio, until } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

const SILENCE_DB = -50;
const LONGEST_GAP_S = 0.2;
const LISTENERS = 500;
const SCREENS = 10;
const SAMPLE_EVERY_MS = 5000;

function parseDuration(text = '30m') {
  const match = /^(\d+(?:\.\d+)?)(s|m|h)?$/.exec(text);
  if (!match) throw new Error(`A duration such as 30m, 3m or 90s, not "${text}"`);
  return Number(match[1]) * { s: 1, m: 60, h: 3600 }[match[2] ?? 'm'] * 1000;
}

const runMs = parseDuration(process.argv[2]);
const warmUpMs = Math.min(5 * 60_000, runMs / 3);
const started = Date.now();
const elapsed = () => `${((Date.now() - started) / 1000).toFixed(0).padStart(5)} s`;
const say = (text) => console.log(`${elapsed()}  ${text}`);
const faults = [];
const fault = (text) => {
  faults.push(text);
  say(`FAULT: ${text}`);
};

/** The processes that the studio started and that still run, with their command lines. */
function childrenOf(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).flatMap((task) => {
    const listed = fs.readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (!listed) return [];
    return listed.split(' ').flatMap((child) => {
      try {
        const command = fs.readFileSync(`/proc/${child}/cmdline`, 'utf8').replaceAll('\0', ' ');
        return [{ pid: Number(child), command }];
      } catch {
        return [];
      }
    });
  });
}

function killChild(studio, matches, what) {
  const victim = childrenOf(studio.process.pid).find(({ command }) => matches(command));
  if (!victim) return fault(`${what}: none running to kill`);
  process.kill(victim.pid, 'SIGKILL');
  say(`killed ${what} (${victim.pid})`);
}

// ---- the library: a tone of its own pitch for every track, so that the recording tells them apart
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-soak-'));
const media = path.join(scratch, 'media');
const rescanned = path.join(scratch, 'drop-folder');
const run = new Run();
const frequencyOf = {};
const lengthOf = {};
const tracks = {};
async function addTone(id, kind, category, frequency, seconds) {
  const file = await makeTone(path.join(media, `${id}.flac`), { frequency, seconds, db: -9 });
  frequencyOf[id] = frequency;
  lengthOf[id] = seconds;
  tracks[id] = {
    ...{ id, path: file, kind, category, title: `Tone ${frequency} Hz`, artist: `Artist ${id}` },
    ...{ duration: seconds, playable: true, missing: false },
  };
}
// Pitches 150 Hz apart stay apart in the 50 ms windows of `levelAt`.
const songs = 12;
for (let i = 0; i < songs; i++)
  await addTone(`song${i}`, 'music', 'Pop', 300 + 150 * i, 20 + 2 * i);
await addTone('news', 'music', 'News', 300 + 150 * songs, 15);
await addTone('spot', 'advert', 'Adverts', 300 + 150 * (songs + 1), 10);
fs.mkdirSync(rescanned);
for (let i = 0; i < 3; i++) {
  await makeTone(path.join(rescanned, `dropped${i}.flac`), { frequency: 5000, seconds: 5 });
}

const data = path.join(scratch, 'data');
fs.mkdirSync(data);
const write = (name, content) =>
  fs.writeFileSync(path.join(data, `${name}.json`), JSON.stringify(content));
write('library', { tracks });
write('settings', {
  normalize: { on: false },
  stationName: 'Soak FM',
  crossfade: { seconds: 0.5, jingleOverlap: 0.4, fadeInNext: false, stopFade: 0.5 },
  autoDj: {
    enabled: true,
    jingleEvery: 0,
    trackSeparationMin: 0,
    artistSeparation: 0,
    rotation: [{ category: 'Pop' }],
  },
});

const studio = new Studio(run, {
  data,
  port: await freePort(),
  publicPort: await freePort(),
  env: { TMPDIR: scratch, TZ: 'UTC' },
});
let report = 1;
try {
  await studio.start();
  const pid = studio.process.pid;
  say(`studio ${pid} on ${studio.url}, listeners on ${studio.publicUrl}, for ${runMs / 1000} s`);
  await studio.call('deck:next');
  await studio.screen.snapshot((s) => s.np?.title?.startsWith('Tone'));

  // ---- the recording: programme, music and the microphone's strip
  const recording = await studio.call('rec:start', {
    name: 'Soak',
    tracks: ['program', 'music'],
  });
  const recordedFrom = Date.now();
  say(`recording ${recording.tracks.map((t) => t.file).join(', ')}`);

  // ---- Icecast and an output to it
  const icePort = await freePort();
  const icePassword = 'soak-source-pw';
  const icecastRun = new Run();
  await startIcecast(icecastRun, icePort, icePassword);
  const output = await studio.call('outputs:save', {
    o: { platform: 'icecast', name: 'Ice', host: '127.0.0.1', port: icePort, mount: 'live' },
    secret: icePassword,
  });
  await studio.call('outputs:start', { id: output.id });
  await until(async () => (await icecastSource(icePort))?.listenurl, 'the Icecast mount');
  say(`Icecast on ${icePort} carries the programme`);

  // ---- the schedule and the breaks: an event every five minutes, a break every seven
  const plannedAt = (ms) => new Date(ms).toISOString();
  // A short run has one of each too.
  for (
    let at = started + Math.min(150_000, runMs / 3);
    at < started + runMs - 45_000;
    at += 300_000
  ) {
    const iso = plannedAt(Math.ceil(at / 1000) * 1000);
    await studio.call('schedule:upsert', {
      ...{ name: 'News', action: 'track', target: 'news', mode: 'hard' },
      ...{ startDate: iso.slice(0, 10), time: iso.slice(11, 19) },
    });
  }
  await studio.call('ads:saveBreaks', { breaks: [], lateMinutes: 5 });
  const client = await studio.call('ads:saveClient', { client: { name: 'Soak Bakery' } });
  const times = [];
  const firstBreak = Math.ceil((started + Math.min(210_000, runMs / 4)) / 60_000) * 60_000;
  for (let at = firstBreak; at < started + runMs - 45_000; at += 420_000) {
    times.push(plannedAt(at).slice(11, 16));
  }
  if (times.length) {
    await studio.call('ads:saveCampaign', {
      campaign: { clientId: client.id, name: 'Bread', spots: ['spot'], mode: 'times', times },
    });
  }
  say(`${times.length} breaks at ${times.join(' ')}`);

  // ---- ten screens
  const screens = [];
  for (let i = 0; i < SCREENS; i++) screens.push(await studio.connect());
  let screenEvents = 0;
  for (const screen of screens) screen.socket.on('message', () => screenEvents++);
  // The engine's own count of frames its decoders and inputs delivered too late.
  let underruns = 0;
  screens[0].on('meters', (m) => (underruns = m.underruns ?? underruns));

  // ---- listeners on the public port, spread over a few connections at a time
  const listeners = [];
  let listenedBytes = 0;
  const listen = (reading = true) =>
    new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port: studio.publicPort }, () => {
        socket.write('GET /live.mp3 HTTP/1.1\r\nHost: soak\r\n\r\n');
        resolve(socket);
      });
      socket.on('error', () => {});
      socket.on('data', (chunk) => (listenedBytes += chunk.length));
      if (!reading) socket.pause();
      listeners.push(socket);
    });
  await until(async () => {
    const stats = await studio.call('server:stats');
    return stats.mounts.some((m) => m.path === 'live.mp3' && m.state === 'live');
  }, 'the listener mount');
  for (let i = 0; i < LISTENERS; i += 50) {
    await Promise.all(Array.from({ length: 50 }, () => listen()));
  }
  say(`${(await studio.call('server:stats')).listeners} listeners`);

  // ---- a remote microphone
  const presenter = await studio.pair('presenter', 'Soak presenter');
  const openMic = async () => {
    const socket = studio.socket('/ws/dj?kind=mic&slot=1', presenter);
    await once(socket, 'open');
    socket.on('close', (code) => say(`microphone socket closed (${code})`));
    const timer = setInterval(() => {
      if (socket.readyState !== socket.OPEN) return clearInterval(timer);
      const bytes = Buffer.alloc(960 * 2);
      for (let i = 0; i < 960; i++) bytes.writeInt16LE(Math.trunc(3000 * Math.sin(i / 3)), i * 2);
      socket.send(bytes);
    }, 20);
    return socket;
  };
  let mic = await openMic();

  // ---- phone lines, rung again and again
  let calls = 0;
  let callsFailed = 0;
  let phoning = !noSipp;
  if (noSipp) fault(noSipp);
  const sipPort = await freeUdpPorts();
  const rtpBase = await freeUdpPorts(7, { even: true });
  await studio.call('phone:save', {
    cfg: { enabled: true, port: sipPort, rtpBase, ringSeconds: 60, lines: [line('Line 1', 'l1')] },
    passwords: ['soak-line-pw'],
  });
  await until(async () => (await studio.call('phone:status')).port === sipPort, 'the SIP port');
  // Calls are taken from where the line's gateway registered.
  if (!noSipp && (await register(run, sipPort, 'l1', 'soak-line-pw')) !== 0) {
    fault('the line did not register');
  }
  const phoneLoop = (async () => {
    const scenario = path.join(import.meta.dirname, '../tests/system/sipp/call_in.xml');
    while (phoning) {
      const callRun = new Run();
      const peer = await rtpPeer(callRun, { hz: 900 });
      const sipp = spawn(
        'sipp',
        [
          ...['-sf', scenario, '-m', '1', '-nostdin', `127.0.0.1:${sipPort}`, '-i', '127.0.0.1'],
          ...['-s', 'l1', '-timeout', '60s', '-key', 'media', peer.port, '-key', 'codec', '0'],
          ...['-key', 'caller', `5550${calls}`],
        ].map(String),
        { stdio: 'ignore' },
      );
      const ended = once(sipp, 'exit');
      try {
        const lineState = async () => (await studio.call('phone:status')).lines[0].state;
        await until(async () => (await lineState()) === 'ringing', 'a ringing line', 20_000);
        await studio.call('phone:act', { line: 0, act: 'answer' });
        peer.play(rtpBase);
        await until(() => peer.heard(1), 'the studio on the phone', 20_000);
        await sleep(5000);
        await studio.call('phone:act', { line: 0, act: 'hangup' });
        const [code] = await ended;
        if (code !== 0) throw new Error(`SIPp ended with ${code}`);
        calls++;
      } catch (error) {
        callsFailed++;
        say(
          `a call failed: ${error.message} (${JSON.stringify((await studio.call('phone:status')).lines[0])})`,
        );
        await endProcess(sipp);
      } finally {
        await callRun.end();
      }
      await sleep(5000);
    }
  })();

  // ---- what the studio holds, every few seconds
  const samples = [];
  const sampler = setInterval(() => {
    try {
      samples.push({
        t: (Date.now() - started) / 1000,
        rss: studio.status('VmRSS'),
        threads: studio.status('Threads'),
        fds: fs.readdirSync(`/proc/${pid}/fd`).length,
        load: os.loadavg()[0],
        underruns,
      });
    } catch (error) {
      fault(`the studio cannot be sampled: ${error.message}`);
    }
  }, SAMPLE_EVERY_MS);

  // ---- the disturbances, in turn: every one at least once in a short run, one every 40 s in a long
  let stalled = null;
  const disturbances = [
    [
      'kill the output encoder',
      () => killChild(studio, (c) => c.includes('icecast://'), 'the Icecast encoder'),
    ],
    [
      'kill a listener mount encoder',
      () =>
        killChild(
          studio,
          (c) =>
            c.includes('-f mp3 pipe:') ||
            (c.includes('libmp3lame') && !c.includes('icecast://') && !c.includes('Soak')),
          'a mount encoder',
        ),
    ],
    [
      'kill the music track encoder',
      () => killChild(studio, (c) => c.includes('Music'), "the recorder's music encoder"),
    ],
    [
      'Icecast dies and comes back',
      async () => {
        await icecastRun.end();
        say('Icecast killed');
        await sleep(10_000);
        // The peer, not the studio, is on trial here: a server that fails to start is started again.
        await startIcecast(icecastRun, icePort, icePassword).catch(async (error) => {
          say(`Icecast did not start again (${error.message}): once more`);
          await icecastRun.end();
          await startIcecast(icecastRun, icePort, icePassword);
        });
        await until(
          async () => (await icecastSource(icePort))?.listenurl,
          'the mount again',
          60_000,
        )
          .then(() => say('the output is back on Icecast'))
          .catch(() => fault('the output did not come back to Icecast within a minute'));
      },
    ],
    [
      'the microphone drops without a close',
      async () => {
        mic._socket?.destroy();
        say('microphone socket destroyed');
        await sleep(3000);
        mic = await openMic();
      },
    ],
    [
      'a listener stops reading',
      async () => {
        stalled?.destroy();
        stalled = await listen(false);
        say('a listener stopped reading');
      },
    ],
    [
      'a screen drops without a close',
      async () => {
        // The first screen, which counts the underruns, stays.
        const [gone] = screens.splice(1, 1);
        gone.socket._socket?.destroy();
        say('a screen socket destroyed');
        const screen = await studio.connect();
        screen.socket.on('message', () => screenEvents++);
        screens.push(screen);
        await screen.snapshot();
      },
    ],
    [
      'a folder is rescanned',
      async () => {
        const folders = await studio
          .call('library:addFolder', { path: rescanned, kind: 'Music', category: 'Dropped' })
          .catch(() => null);
        await studio.call('library:scan', folders?.id ? { id: folders.id } : {});
        say('folder rescanned');
      },
    ],
    [
      'kill the programme mount encoder again',
      () => killChild(studio, (c) => c.includes('icecast://'), 'the Icecast encoder'),
    ],
  ];
  let turn = 0;
  const ends = started + runMs;
  const every = Math.max(
    5000,
    Math.min(40_000, (ends - 45_000 - Date.now()) / (disturbances.length + 1)),
  );
  while (Date.now() < ends - 45_000) {
    await sleep(Math.min(every, ends - 45_000 - Date.now()));
    if (Date.now() >= ends - 45_000) break;
    const [name, act] = disturbances[turn++ % disturbances.length];
    try {
      await act();
    } catch (error) {
      fault(`${name}: ${error.message}`);
    }
    if (studio.process.exitCode !== null || studio.process.signalCode !== null) {
      fault('the studio ended');
      break;
    }
  }
  await sleep(Math.max(0, ends - Date.now()));
  clearInterval(sampler);
  fs.writeFileSync(path.join(scratch, 'samples.json'), JSON.stringify(samples));
  phoning = false;
  await phoneLoop;

  // ---- the end: stop the recording and read what stayed
  const stopped = await studio.call('rec:stop');
  const recordedUntil = Date.now();
  const stats = await studio.call('server:stats');
  const outputStatus = (await studio.call('outputs:status'))[output.id];
  const open = listeners.filter((s) => !s.destroyed).length;
  for (const socket of listeners) socket.destroy();
  // An orderly stop ends with 0; a sanitizer's finding at the exit does not.
  await studio.stop().catch((error) => fault(error.message));
  await icecastRun.end();

  // Every track of the recording holds the whole session in its file and the parts that carried it
  // on after a killed encoder.
  const session = JSON.parse(fs.readFileSync(path.join(stopped.folder, 'session.json'), 'utf8'));
  const trackSeconds = {};
  for (const track of session.tracks) {
    const files = [track.file, ...(track.parts ?? [])];
    let seconds = 0;
    for (const file of files) {
      const probed = spawnSync('ffprobe', [
        ...['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0'],
        path.join(stopped.folder, file),
      ]);
      seconds += Number(probed.stdout.toString().trim()) || 0;
    }
    trackSeconds[track.label] = `${seconds.toFixed(1)} s in ${files.length} file(s)`;
    if (!(seconds > stopped.duration - 2)) {
      fault(`the track "${track.label}" holds ${seconds} s of ${stopped.duration.toFixed(1)} s`);
    }
  }
  const programme = path.join(stopped.folder, recording.tracks[0].file);
  say(`decoding ${programme}`);
  const heard = await decode(programme);
  const seconds = heard.length / RATE;

  // Silence: 50 ms windows under the floor, in runs.
  const window = RATE / 20;
  const gaps = [];
  let quietFrom = -1;
  for (let w = 0; w * window < heard.length; w++) {
    let peak = 0;
    for (let i = w * window; i < Math.min(heard.length, (w + 1) * window); i++) {
      peak = Math.max(peak, Math.abs(heard[i]));
    }
    const quiet = 20 * Math.log10(peak || 1e-9) < SILENCE_DB;
    if (quiet && quietFrom < 0) quietFrom = w;
    if (!quiet && quietFrom >= 0) {
      const length = ((w - quietFrom) * window) / RATE;
      if (length > LONGEST_GAP_S) gaps.push({ at: (quietFrom * window) / RATE, length });
      quietFrom = -1;
    }
  }

  // The tones heard, quarter-second by quarter-second, then in runs of the same pitch.
  const ids = Object.keys(frequencyOf);
  const step = RATE / 4;
  const runs = [];
  for (let at = 0; at + step <= heard.length; at += step) {
    const slice = heard.subarray(at, at + step);
    let best = null;
    let bestDb = -60;
    for (const id of ids) {
      const db = levelAt(slice, frequencyOf[id]);
      if (db > bestDb) [best, bestDb] = [id, db];
    }
    const last = runs.at(-1);
    if (last && last.id === best) last.seconds += 0.25;
    else runs.push({ id: best, at: at / RATE, seconds: 0.25 });
  }
  // Crossfades and fades give short runs: only what lasts counts.
  const tones = [];
  for (const r of runs.filter((r) => r.id && r.seconds >= 1.5)) {
    const last = tones.at(-1);
    if (last?.id === r.id) last.seconds = r.at + r.seconds - last.at;
    else tones.push({ ...r });
  }

  const logged = asRun(studio).filter(
    (e) =>
      e.trackId in frequencyOf && e.t + 1000 * e.playedSec > recordedFrom && e.t < recordedUntil,
  );
  // The first entry began before the recording did; the last is cut by its end, and the track on
  // air at the stop has no entry yet.
  // A track cut within a second or two (a hard event at its start) is too short to be told apart
  // in the recording, as the heard runs under 1.5 s are.
  const expected = logged
    .filter((e) => e.playedSec >= 2)
    .map((e) => ({ id: e.trackId, seconds: e.playedSec }));
  const mismatches = [];
  const n = Math.max(tones.length, expected.length);
  for (let i = 0; i < n; i++) {
    const got = tones[i];
    const want = expected[i];
    const edge = i === 0 || i >= n - 1;
    if (got && !want && i === tones.length - 1) continue;
    if (!got || !want || got.id !== want.id) {
      mismatches.push(
        `#${i}: heard ${got?.id ?? '-'} at ${got?.at?.toFixed(1)} s, logged ${want?.id ?? '-'}`,
      );
      if (mismatches.length > 5) break;
      continue;
    }
    if (!edge && Math.abs(got.seconds - want.seconds) > 1.5) {
      mismatches.push(
        `#${i} ${got.id}: ${got.seconds.toFixed(1)} s heard, ${want.seconds} s logged`,
      );
    }
  }

  // Slopes after the warm-up, by least squares, per hour.
  const slope = (key) => {
    const points = samples.filter((s) => s.t * 1000 >= warmUpMs);
    if (points.length < 3) return { slope: NaN, first: NaN, last: NaN, max: NaN };
    const mx = points.reduce((a, p) => a + p.t, 0) / points.length;
    const my = points.reduce((a, p) => a + p[key], 0) / points.length;
    let sxy = 0;
    let sxx = 0;
    for (const p of points) {
      sxy += (p.t - mx) * (p[key] - my);
      sxx += (p.t - mx) ** 2;
    }
    return {
      slope: (sxy / sxx) * 3600,
      first: points[0][key],
      last: points.at(-1)[key],
      max: Math.max(...points.map((p) => p[key])),
    };
  };
  const rss = slope('rss');
  const threads = slope('threads');
  const fds = slope('fds');

  const log = fs.readFileSync(path.join(data, 'logs', 'solvane.log'), 'utf8');
  const errors = log.split('\n').filter((l) => /\b(ERROR|error)\b/.test(l)).length;
  console.log(
    `\nSoak of ${(runMs / 60_000).toFixed(1)} min (${process.env.SOLVANE_PRESET ?? 'release'})`,
  );
  console.log(`  programme recorded: ${seconds.toFixed(1)} s of ${stopped.duration.toFixed(1)} s`);
  const tracksLine = Object.entries(trackSeconds).map(([label, text]) => `${label} ${text}`);
  console.log(`  tracks: ${tracksLine.join(', ')}`);
  console.log(
    `  silences over ${LONGEST_GAP_S * 1000} ms: ${gaps.length}${gaps.map((g) => ` at ${g.at.toFixed(1)} s (${(g.length * 1000).toFixed(0)} ms)`).join(',')}`,
  );
  console.log(
    `  tones heard ${tones.length}, as-run entries ${expected.length}, mismatches ${mismatches.length}`,
  );
  for (const m of mismatches) console.log(`    ${m}`);
  // What the as-run log had on air around each gap, in seconds of the recording.
  const recorded = (e) => (e.t - recordedFrom) / 1000;
  for (const gap of gaps) {
    const near = logged.filter((e) => Math.abs(recorded(e) - gap.at) < 60);
    const told = near.map((e) => `${e.trackId} ${recorded(e).toFixed(1)}+${e.playedSec} s`);
    console.log(`    around the gap at ${gap.at.toFixed(1)} s: ${told.join(', ')}`);
    // Whether the machine was starved then: the load and the engine's late frames around it.
    const wall = (recordedFrom - started) / 1000 + gap.at;
    const close = samples.filter((p) => Math.abs(p.t - wall) <= SAMPLE_EVERY_MS / 1000 + 1);
    const machine = close.map((p) => `load ${p.load.toFixed(1)} underruns ${p.underruns}`);
    console.log(`      the machine then: ${machine.join('; ')}`);
  }
  const loads = samples.map((p) => p.load);
  console.log(
    `  load average: ${Math.min(...loads).toFixed(1)} to ${Math.max(...loads).toFixed(1)}, mean ${(loads.reduce((a, b) => a + b, 0) / loads.length).toFixed(1)} on ${os.cpus().length} cores`,
  );
  console.log(`  engine underruns: ${samples.at(-1)?.underruns ?? 0} at the end`);
  console.log(
    `  as-run: ${logged.filter((e) => e.trackId === 'news').length} news, ${logged.filter((e) => e.trackId === 'spot').length} spots`,
  );
  console.log(`  calls: ${calls} answered and hung up, ${callsFailed} failed`);
  console.log(
    `  listeners at the end: ${stats.listeners} counted, ${open} connected; ${(listenedBytes / 1e6).toFixed(0)} MB received`,
  );
  console.log(`  screens: ${SCREENS}, ${screenEvents} messages received`);
  console.log(
    `  Icecast output at the end: ${outputStatus?.state}, ${outputStatus?.retries ?? 0} retries`,
  );
  console.log(
    `  samples: ${samples.length}, after ${(warmUpMs / 60_000).toFixed(1)} min of warm-up:`,
  );
  console.log(
    `    RSS ${(rss.first / 1024).toFixed(1)} -> ${(rss.last / 1024).toFixed(1)} MB (max ${(rss.max / 1024).toFixed(1)}), slope ${(rss.slope / 1024).toFixed(2)} MB/h`,
  );
  console.log(
    `    threads ${threads.first} -> ${threads.last} (max ${threads.max}), slope ${threads.slope.toFixed(2)}/h`,
  );
  console.log(
    `    descriptors ${fds.first} -> ${fds.last} (max ${fds.max}), slope ${fds.slope.toFixed(2)}/h`,
  );
  console.log(`  error lines in the log: ${errors}`);
  console.log(`  faults: ${faults.length}${faults.map((f) => `\n    ${f}`).join('')}`);
  report = gaps.length || mismatches.length || faults.length ? 1 : 0;
} finally {
  await run.end();
  if (process.env.SOAK_KEEP) console.log(`kept ${scratch}`);
  else fs.rmSync(scratch, { recursive: true, force: true });
}
process.exit(report);
