// The station program as a DJ station on another computer: the studio and the station each run
// in a network namespace of the test's own, so that the studio is reached at an address that is
// not the loopback one. A station that the system ends, as a log-out does, and one whose studio is
// away while it starts.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { reach, twoComputers } from '../support/network.mjs';
import { soundServer } from '../support/sound_server.mjs';
import {
  defer,
  endProcess,
  freePort,
  prepareStudio,
  startProcess,
  tempFolder,
  until,
} from '../support/studio.mjs';
import { STATION, pageWhere, pages, startDisplay, windowsMissing } from '../support/webview.mjs';

const run = promisify(execFile);
const SHOTS = process.env.SOLVANE_SHOTS;
const ip = (...args) => run('ip', args.map(String));

function toolMissing(...tools) {
  for (const tool of tools) {
    if (!(process.env.PATH ?? '').split(':').some((dir) => fs.existsSync(path.join(dir, tool)))) {
      return `${tool} is not installed`;
    }
  }
  return false;
}

function stationMissing() {
  if (windowsMissing()) return windowsMissing();
  if (process.getuid?.() !== 0) return 'network namespaces need root';
  return toolMissing('jackd', 'jack_midiseq', 'pulseaudio');
}

/**
 * A station's display, home and debugging port, its studio's address on this computer stored as
 * the station keeps it: the studio's own port, or another that leads to it.
 */
async function loopbackStation(t, studio, role = 'presenter', port = studio.port) {
  const display = await startDisplay(t);
  const home = tempFolder(t);
  const address = `127.0.0.1:${port}`;
  const folder = path.join(home, `.local/share/kestrava-solvane/station-${role}`);
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'server.json'), JSON.stringify({ server: address }));
  const debug = `127.0.0.1:${await freePort()}`;
  const env = { ...display.env, HOME: home, QTWEBENGINE_REMOTE_DEBUGGING: debug };
  return { display, address, debug, env };
}

/** Pairs the station as its pairing page's button does, answered here so that a refusal is seen. */
async function pairStation(pairing, studio, role, name) {
  const { code } = await studio.call('security:pairCode', { role });
  return pairing.evaluate(`fetch('/auth/pair', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ code: '${code}', name: '${name}' }),
  }).then((response) => response.json())`);
}

/**
 * A way to the studio through a port of its own. Once `killAt` is set, it kills the studio as a
 * crash does at the first request that begins with it, and holds every request until the studio
 * is dead; `killed` is then that stop.
 */
async function killingWay(t, studio) {
  const way = { port: await freePort(), killAt: null, killed: null };
  const server = net.createServer((client) => {
    const upstream = net.connect(studio.port, '127.0.0.1');
    for (const [socket, other] of [
      [client, upstream],
      [upstream, client],
    ]) {
      socket.on('error', () => other.destroy()).on('close', () => other.destroy());
    }
    upstream.pipe(client);
    client.on('data', async (chunk) => {
      if (way.killAt && !way.killed && chunk.toString('latin1').startsWith(way.killAt)) {
        way.killed = studio.stop('SIGKILL');
      }
      if (way.killAt && way.killed) {
        client.pause();
        await way.killed;
        client.resume();
      }
      upstream.write(chunk);
    });
  });
  server.listen(way.port, '127.0.0.1');
  await once(server, 'listening');
  defer(t, () => server.close());
  return way;
}

/** The id of the process's thread with this name. */
function threadNamed(pid, name) {
  const folder = `/proc/${pid}/task`;
  const found = fs
    .readdirSync(folder)
    .find((id) => fs.readFileSync(path.join(folder, id, 'comm'), 'utf8').trim() === name);
  assert.ok(found, `a thread "${name}"`);
  return found;
}

/** Whether the process has ended its own work: gone, or its main thread a zombie. */
function hasExited(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat[stat.lastIndexOf(')') + 2] === 'Z';
  } catch {
    return true;
  }
}

test(
  'a DJ station connects, pairs and keeps its pairing with a secure origin',
  { skip: stationMissing() },
  async (t) => {
    const [studioComputer, stationComputer] = await twoComputers(t);
    const studio = await prepareStudio(t);
    studio.launcher = ['ip', 'netns', 'exec', studioComputer.name];
    await reach(t, studioComputer, studio.port);
    await studio.start();
    const display = await startDisplay(t);
    const sound = await soundServer(t, {
      Speakers: { sink: 'speakers', rate: 48000, channels: 2 },
    });
    await sound.start();
    await sound.pactl('load-module', 'module-null-source', 'source_name=microphone');
    await sound.pactl('set-default-source', 'microphone');
    // JACK keeps its registry of servers, and their sockets, in /dev/shm, which the whole computer
    // shares: another run of this test beside this one would take this server for its own. The
    // server, its clients and the station get a /dev/shm of their own.
    const jackEnv = { ...process.env, JACK_NO_AUDIO_RESERVATION: '1', JACK_NO_START_SERVER: '1' };
    const jackd = ['jackd', '-d', 'dummy', '-r', 48000, '-p', 256];
    const ownShm = 'mount -t tmpfs jack /dev/shm && echo mounted && exec "$@"';
    const server = startProcess(t, 'unshare', ['-m', 'sh', '-c', ownShm, 'sh', ...jackd], {
      env: jackEnv,
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    defer(t, () => endProcess(server, 'SIGTERM'));
    await new Promise((resolve, reject) => {
      server.stdout.once('data', resolve);
      server.once('exit', (code) => reject(new Error(`The JACK server ended with ${code}`)));
    });
    server.stdout.resume();
    /** What starts `program` where it sees the JACK server, for nsenter. */
    const besideJack = (...program) => ['-t', server.pid, '-m', ...program];
    await until(
      () =>
        run('nsenter', besideJack('jack_lsp'), { env: jackEnv }).then(
          () => true,
          () => false,
        ),
      'the JACK server',
    );
    startProcess(t, 'nsenter', besideJack('jack_midiseq', 'pads', 24000, 0, 60, 2000), {
      env: jackEnv,
      stdio: 'ignore',
    });

    const home = tempFolder(t);
    // The engine's debugging port is on the station's own loopback.
    const debugPort = await freePort();
    await reach(t, stationComputer, debugPort);
    const debug = `127.0.0.1:${debugPort}`;
    const env = {
      ...display.env,
      ...sound.env,
      HOME: home,
      QTWEBENGINE_REMOTE_DEBUGGING: debug,
    };
    const onStation = ['ip', 'netns', 'exec', stationComputer.name];
    const command = besideJack(...onStation, STATION, '--mode', 'dj');
    const startStation = () => startProcess(t, 'nsenter', command, { env, stdio: 'ignore' });
    const title = 'Kestrava Solvane \u2014 DJ Station';
    let station = startStation();

    const connect = await pageWhere(
      debug,
      (url) => url === 'solvane://connect/',
      'the Connect page',
    );
    assert.equal(await connect.evaluate('document.title'), 'Connect — Kestrava Solvane');
    // What the web view reports reaches the station's own log.
    const logFile = path.join(home, '.local/share/kestrava-solvane/station-dj/station.log');
    await connect.evaluate("console.warn('a page warning')");
    await until(
      () => /^\S+ \S+ \[WARN\] js: a page warning$/m.test(fs.readFileSync(logFile, 'utf8')),
      'the warning in the log',
    );
    await connect.evaluate(`document.getElementById('lang').value = 'de';
    document.getElementById('lang').dispatchEvent(new Event('change'));`);
    assert.equal(await connect.evaluate("document.getElementById('go').textContent"), 'Verbinden');
    const studioAddress = `${studioComputer.address}:${studio.port}`;
    await connect.evaluate(`document.getElementById('srv').value = ' http://${studioAddress}/pair ';
    setTimeout(() => document.getElementById('go').click());`);

    // A new origin means a new process, which opens the pairing page as a secure context.
    const serverFile = path.join(home, '.local/share/kestrava-solvane/station-dj/server.json');
    await until(() => fs.existsSync(serverFile), 'the saved address');
    assert.deepEqual(JSON.parse(fs.readFileSync(serverFile, 'utf8')), { server: studioAddress });
    const pairing = await pageWhere(
      debug,
      (url) => url === `http://${studioAddress}/pair?app=1`,
      'the pairing page',
    );
    assert.equal(await pairing.evaluate('window.isSecureContext'), true);
    const paired = await pairStation(pairing, studio, 'dj', 'DJ one');
    assert.deepEqual(paired, { ok: true, redirect: '/dj', role: 'dj' });
    const [device] = await studio.call('security:devices');
    assert.equal(device.ip, stationComputer.address, 'the studio saw another computer');
    await pairing.evaluate(`setTimeout(() => location.assign('/dj'))`);
    const dj = await pageWhere(
      debug,
      (url) => url.startsWith(`http://${studioAddress}/dj`),
      'the DJ page',
      'true',
    ).catch(async (error) => {
      const seen = await pages(debug).catch(() => []);
      for (const page of seen)
        console.error(
          'SEEN',
          page.url,
          await page
            .evaluate(
              'document.getElementById("err")?.textContent + " code=" + document.getElementById("code")?.value',
            )
            .catch((e) => String(e)),
        );
      throw error;
    });
    assert.equal(
      await dj.evaluate('window.isSecureContext && typeof AudioWorkletNode'),
      'function',
    );
    const microphone = await dj.evaluate(`navigator.mediaDevices.getUserMedia({ audio: true })
    .then((stream) => stream.getAudioTracks().length, (error) => error.name)`);
    assert.equal(microphone, 1);
    // A listener of its own: the page's controllers, started once the page has booted, set the
    // input's onmidimessage for themselves.
    const midi =
      await dj.evaluate(`navigator.requestMIDIAccess().then((access) => new Promise((resolve) => {
    const input = [...access.inputs.values()].find((port) => port.name === 'pads:out');
    if (!input) return resolve('no input');
    input.addEventListener('midimessage', ({ data }) => (data[0] & 0xf0) === 0x90 && resolve([...data]));
  }))`);
    assert.deepEqual(midi, [0x90, 60, 64], 'the note-on of the test sequencer');

    // Closed as a user closes it, and started again: still paired, straight to its page.
    await display.close(await display.windowNamed(title));
    await until(async () => {
      const { stdout } = await ip('netns', 'pids', stationComputer.name);
      return !stdout
        .trim()
        .split('\n')
        .some((pid) => pid && fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').startsWith(STATION));
    }, 'the station closed');
    station = startStation();
    const again = await pageWhere(
      debug,
      (url) => url.startsWith(`http://${studioAddress}/`),
      'the studio page again',
    );
    assert.equal(again.url, `http://${studioAddress}/dj`);
    assert.equal(await again.evaluate('window.isSecureContext'), true);
    assert.ok(station);
  },
);

test(
  'a station ended by the system keeps its pairing, however late the engine writes it',
  { skip: windowsMissing() || toolMissing('chrt', 'taskset') },
  async (t) => {
    const studio = await prepareStudio(t);
    await studio.start();
    const { address, debug, env } = await loopbackStation(t, studio);
    const startStation = (...args) =>
      startProcess(t, STATION, ['--mode', 'presenter', ...args], { env, stdio: 'ignore' });

    const station = startStation('--then-pair');
    const pairing = await pageWhere(
      debug,
      (url) => url === `http://${address}/pair?app=1`,
      'the pairing page',
    );
    assert.equal((await pairStation(pairing, studio, 'presenter', 'Booth')).ok, true);

    // The engine writes the cookie on its network thread as the profile goes, at the very end. On
    // a busy computer that thread may get no turn before the process is gone; here it gets only
    // the rare turns that the idle class has beside a busy loop on its processor.
    const writer = threadNamed(station.pid, 'NetworkService');
    const cpu = fs
      .readFileSync(`/proc/${station.pid}/status`, 'utf8')
      .match(/^Cpus_allowed_list:\s*(?:.*[,-])?(\d+)$/m)[1];
    const busy = startProcess(t, 'taskset', ['-c', cpu, process.execPath, '-e', 'for (;;);'], {
      stdio: 'ignore',
    });
    await run('taskset', ['-p', '-c', cpu, writer]);
    await run('chrt', ['--idle', '-p', '0', writer]);

    // As a log-out or a shutdown of the computer ends it.
    const ended = once(station, 'exit');
    station.kill('SIGTERM');
    // The held thread keeps the ended process in being until it gets its turn.
    await until(() => hasExited(station.pid), 'the station has ended');
    await endProcess(busy);
    const [exitCode, signal] = await ended;
    assert.deepEqual([exitCode, signal], [0, null], 'it closed as its window does');
    startStation();
    const again = await pageWhere(
      debug,
      (url) => url.startsWith(`http://${address}/`),
      'the studio page again',
    );
    assert.equal(again.url, `http://${address}/presenter`, 'still paired');
  },
);

test(
  'a station whose studio is away as it starts waits for it and comes back by itself',
  { skip: windowsMissing() },
  async (t) => {
    const studio = await prepareStudio(t);
    const { display, address, debug, env } = await loopbackStation(t, studio);
    startProcess(t, STATION, ['--mode', 'presenter'], { env, stdio: 'ignore' });

    // Its page cannot load: the Connect page says whom it waits for, and offers another address.
    const waiting = await pageWhere(
      debug,
      (url) => url.startsWith('solvane://connect/?waiting='),
      'the Connect page waiting for the studio',
      `document.getElementById('wait').textContent.includes(${JSON.stringify(address)})`,
    );
    assert.equal(await waiting.evaluate("document.getElementById('srv').value"), '');
    if (SHOTS) await display.screenshot(path.join(SHOTS, 'station-waiting.png'));

    await studio.start();
    const page = await pageWhere(
      debug,
      (url) => url.startsWith(`http://${address}/`),
      'the studio page',
    );
    // Not yet paired, the role's page leads to the pairing page.
    assert.equal(page.url, `http://${address}/pair`);
    if (SHOTS) {
      await page.evaluate(
        'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))',
      );
      await display.screenshot(path.join(SHOTS, 'station-back.png'));
    }
  },
);

/**
 * Where the studio is killed as a DJ window loads its page, and what the window shows while the
 * studio is away.
 */
const KILLS = [
  {
    name: 'as its page comes, before all it loads',
    killAt: 'GET /ui/',
    shot: 'station-dj-killed',
    // The page without its code or styles.
    shows: (address) => (url) => url.startsWith(`http://${address}/dj`),
  },
  {
    name: 'as it asks for its page',
    killAt: 'GET /dj ',
    shot: 'station-dj-killed-asked',
    shows: () => (url) => url.startsWith('solvane://connect/?waiting='),
  },
];

test(
  'a DJ window whose studio is killed as it loads starts by itself once the studio is back',
  { skip: windowsMissing() },
  async (t) => {
    for (const { name, killAt, shot, shows } of KILLS) {
      await t.test(name, async (t) => {
        const studio = await prepareStudio(t);
        await studio.start();
        const way = await killingWay(t, studio);
        const { display, address, debug, env } = await loopbackStation(t, studio, 'dj', way.port);
        startProcess(t, STATION, ['--mode', 'dj', '--then-pair'], { env, stdio: 'ignore' });
        const pairing = await pageWhere(
          debug,
          (url) => url === `http://${address}/pair?app=1`,
          'the pairing page',
        );
        assert.equal((await pairStation(pairing, studio, 'dj', 'DJ one')).ok, true);
        // What a crash must not lose.
        await until(() => studio.document('security')?.devices?.length, 'the pairing stored');

        way.killAt = killAt;
        await pairing.evaluate(`setTimeout(() => location.assign('/dj'))`);
        await until(() => way.killed !== null, 'the studio killed');
        await way.killed;
        way.killAt = null;
        const failed = await pageWhere(
          debug,
          shows(address),
          'the window while the studio is away',
        );
        if (SHOTS) await display.screenshot(path.join(SHOTS, `${shot}.png`));
        assert.equal(await failed.evaluate("Boolean(document.querySelector('.dj-decks'))"), false);

        await studio.start();
        const started = await pageWhere(
          debug,
          (url) => url.startsWith(`http://${address}/dj`),
          'the DJ page started',
          "Boolean(document.querySelector('.dj-decks'))",
        );
        if (SHOTS) {
          await started.evaluate(
            'new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)))',
          );
          await display.screenshot(path.join(SHOTS, `${shot}-back.png`));
        }
      });
    }
  },
);
