// The studio program as an operator starts it: the printed link, the orderly stop, the supervisor
// that restarts the working process, a second copy on a busy port, the data folder and the file log.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  PROGRAM,
  defer,
  freePort,
  hasEnded,
  startStudio,
  tempFolder,
  until,
} from '../support/studio.mjs';

const BANNER =
  /^Kestrava Solvane server running on port (\d+)\. Studio link: (http:\/\/127\.0\.0\.1:(\d+)\/auth\/launch\?t=[0-9a-f]+)$/;
const LOG_LINE = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[(INFO|WARN|ERROR)\] \S.*$/;
const STARTED = /\[app\] Kestrava Solvane \S+ started/g;
const RESTARTING = /^studio process ended unexpectedly \(signal 9\) — restarting$/gm;
const GIVE_UP =
  'Kestrava Solvane stopped five times in two minutes, so it was not restarted again.\n\n' +
  'Check the log file in your Kestrava Solvane folder (logs\\solvane.log), the sound card, and ' +
  'free disk space, then start Solvane.\n';
const busyText = (port) =>
  `Studio port ${port} is busy (Address already in use). Is Solvane already running?`;

/** The live child processes of `pid`. */
function childrenOf(pid) {
  const children = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) === pid && state !== 'Z') children.push(Number(entry));
    } catch {
      // It ended while the folder was read.
    }
  }
  return children;
}

const commandLineOf = (pid) => fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');

/**
 * Runs the program with its output collected, without a display even where the test has one, so
 * that a supervised studio prints its link as it does on a server. When the test ends it is killed
 * with every working process it started: those have their own process group, and would outlive it.
 */
function run(t, args, { program = PROGRAM, ...options } = {}) {
  const env = { ...(options.env ?? process.env), DISPLAY: '', WAYLAND_DISPLAY: '' };
  const child = spawn(program, args.map(String), {
    stdio: ['ignore', 'pipe', 'pipe'],
    ...options,
    env,
  });
  child.stdoutText = '';
  child.stderrText = '';
  child.stdout.setEncoding('utf8').on('data', (text) => (child.stdoutText += text));
  child.stderr.setEncoding('utf8').on('data', (text) => (child.stderrText += text));
  child.ended = new Promise((resolve) =>
    child.once('exit', (code, signal) => resolve({ code, signal })),
  );
  // Output may still be on its way when the process has ended.
  child.closed = new Promise((resolve) => child.once('close', resolve));
  defer(t, async () => {
    if (hasEnded(child)) return;
    child.kill('SIGSTOP');
    for (const worker of childrenOf(child.pid)) process.kill(worker, 'SIGKILL');
    child.kill('SIGKILL');
    await child.ended;
  });
  return child;
}

const lines = (text) => text.split('\n').filter(Boolean);

/** Whether every thread of the process has taken its stop signal: a write under way ends first. */
function isStopped(pid) {
  return fs
    .readdirSync(`/proc/${pid}/task`)
    .every((task) =>
      /^\d+ \(.*\) [Tt] /.test(fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8')),
    );
}

/** Waits for the `count`th printed studio link and gives it. */
async function link(child, count = 1) {
  const banner = await until(
    () => lines(child.stdoutText)[count - 1],
    `studio link ${count} from the program`,
  );
  const [, port, url, linkPort] =
    BANNER.exec(banner) ?? assert.fail(`not a studio link: ${banner}`);
  assert.equal(linkPort, port);
  return { port: Number(port), url };
}

/** A launch link works only where a studio answers: it logs the browser in. */
async function assertAnswers({ url }) {
  const response = await fetch(url, { redirect: 'manual' });
  assert.equal(response.status, 303);
  assert.match(response.headers.get('set-cookie'), /^sv_sess=/);
}

/** Every file of a folder with its content. */
function contentOf(folder) {
  const files = {};
  for (const entry of fs.readdirSync(folder, { recursive: true })) {
    const file = path.join(folder, entry);
    if (fs.statSync(file).isFile()) files[entry] = fs.readFileSync(file);
  }
  return files;
}

/** A copy of the program in a folder of its own, so that files can lie next to it. */
function installedCopy(t) {
  const installation = tempFolder(t);
  const program = path.join(installation, 'KestravaSolvane');
  fs.copyFileSync(PROGRAM, program);
  return { installation, program };
}

async function studioPlace(t) {
  return { data: tempFolder(t), port: await freePort(), publicPort: await freePort() };
}

const placeArguments = ({ data, port, publicPort }) => [
  '--no-audio',
  '--data',
  data,
  '--port',
  port,
  '--public-port',
  publicPort,
];

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`headless, the studio prints one link and stops in order on ${signal}`, async (t) => {
    const place = await studioPlace(t);
    const studio = run(t, ['--headless', ...placeArguments(place)]);
    const printed = await link(studio);
    assert.equal(printed.port, place.port);
    await assertAnswers(printed);
    const workers = childrenOf(studio.pid).filter((pid) => commandLineOf(pid).includes('--child'));
    assert.deepEqual(workers, [], 'headless serves by itself, without a supervisor');

    studio.kill(signal);
    assert.deepEqual(await studio.ended, { code: 0, signal: null });
    await studio.closed;
    assert.equal(lines(studio.stdoutText).length, 1);
    assert.equal(studio.stderrText, '');
  });
}

test('with its output closed, the studio prints its link nowhere, not into a file', async (t) => {
  const place = await studioPlace(t);
  const withoutOutput = ['-c', 'exec "$0" "$@" >&-', PROGRAM, '--headless'];
  const studio = run(t, [...withoutOutput, ...placeArguments(place)], { program: '/bin/sh' });
  const logFile = path.join(place.data, 'logs', 'solvane.log');
  await until(() => fs.existsSync(logFile) && fs.readFileSync(logFile, 'utf8').match(STARTED));
  // The link is printed before the interrupt is taken, so it has been by the end.
  studio.kill('SIGTERM');
  assert.deepEqual(await studio.ended, { code: 0, signal: null });
  for (const [name, content] of Object.entries(contentOf(place.data))) {
    assert.ok(!content.includes('Studio link'), `the link went into ${name}`);
  }
  for (const line of lines(fs.readFileSync(logFile, 'utf8'))) assert.match(line, LOG_LINE);
});

for (const [mode, flags] of [
  ['headless', ['--headless']],
  ['supervised', []],
]) {
  test(`a second ${mode} copy on a busy port leaves the running studio alone`, async (t) => {
    const first = await startStudio(t);
    const documents = () => fs.readdirSync(first.data).filter((name) => name.endsWith('.json'));
    await until(() => documents().length === 17, 'the first studio writing its 17 documents');
    // Frozen, the first studio still holds its port but cannot touch its files: whatever changes
    // in the data folder is the second copy's doing.
    first.process.kill('SIGSTOP');
    defer(t, () => first.process?.kill('SIGCONT'));
    await until(() => isStopped(first.process.pid), 'every thread of the first studio stopped');
    const before = contentOf(first.data);

    const second = run(t, [
      ...flags,
      ...placeArguments({ ...first, publicPort: await freePort() }),
    ]);
    assert.deepEqual(await second.ended, { code: 0, signal: null });
    await second.closed;
    assert.equal(second.stdoutText, '');
    assert.equal(second.stderrText, `${busyText(first.port)}\n`);

    const after = contentOf(first.data);
    const logFile = path.join('logs', 'solvane.log');
    const added = after[logFile].subarray(before[logFile].length).toString();
    assert.deepEqual(after[logFile].subarray(0, before[logFile].length), before[logFile]);
    assert.equal(lines(added).length, 1);
    assert.match(added.trimEnd(), LOG_LINE);
    assert.ok(added.endsWith(` [ERROR] ${busyText(first.port)}\n`), added);
    delete before[logFile];
    delete after[logFile];
    assert.deepEqual(after, before);

    first.process.kill('SIGCONT');
    assert.ok(await first.call('security:status'));
  });
}

test('the supervisor restarts a working process that was killed, with the same arguments', async (t) => {
  const place = await studioPlace(t);
  const supervisor = run(t, placeArguments(place));
  await assertAnswers(await link(supervisor));
  const [worker] = await until(
    () => childrenOf(supervisor.pid).length && childrenOf(supervisor.pid),
  );
  assert.deepEqual(commandLineOf(worker).slice(1, -1), [
    ...placeArguments(place).map(String),
    '--child',
  ]);

  process.kill(worker, 'SIGKILL');
  await assertAnswers(await link(supervisor, 2));
  assert.equal(supervisor.stderrText.match(RESTARTING).length, 1);
  const [successor] = childrenOf(supervisor.pid);
  assert.notEqual(successor, worker);

  // Ctrl+C reaches the working process through the supervisor, and both end.
  supervisor.kill('SIGTERM');
  assert.deepEqual(await supervisor.ended, { code: 0, signal: null });
  assert.equal(fs.existsSync(`/proc/${successor}`), false);
  assert.equal(lines(supervisor.stdoutText).length, 2);
});

test('a supervisor that is killed leaves the working process on air', async (t) => {
  const place = await studioPlace(t);
  const supervisor = run(t, placeArguments(place));
  await link(supervisor);
  const [worker] = await until(
    () => childrenOf(supervisor.pid).length && childrenOf(supervisor.pid),
  );
  defer(t, () => process.kill(worker, 'SIGKILL'));
  supervisor.kill('SIGKILL');
  await supervisor.ended;
  assert.equal(
    (await fetch(`http://127.0.0.1:${place.port}/`, { redirect: 'manual' })).status,
    307,
  );
  assert.ok(fs.existsSync(`/proc/${worker}`));
});

test('the supervisor goes on when nothing reads what it writes', async (t) => {
  const supervisor = run(t, placeArguments(await studioPlace(t)));
  const [worker] = await until(
    () => childrenOf(supervisor.pid).length && childrenOf(supervisor.pid),
  );
  supervisor.stderr.destroy();
  process.kill(worker, 'SIGKILL');
  await until(() => childrenOf(supervisor.pid).some((pid) => pid !== worker), 'a new worker');
  assert.equal(hasEnded(supervisor), false);
});

test('the supervisor gives up after the fifth end within two minutes', async (t) => {
  const place = await studioPlace(t);
  const supervisor = run(t, placeArguments(place));
  const killed = new Set();
  for (;;) {
    const worker = await until(
      () =>
        hasEnded(supervisor) ? 'ended' : childrenOf(supervisor.pid).find((pid) => !killed.has(pid)),
      'a new working process or the end of the supervisor',
    );
    if (worker === 'ended') break;
    process.kill(worker, 'SIGKILL');
    killed.add(worker);
  }
  assert.deepEqual(await supervisor.ended, { code: 0, signal: null });
  await supervisor.closed;
  assert.equal(killed.size, 5);
  assert.equal(supervisor.stderrText.match(RESTARTING).length, 5);
  assert.ok(supervisor.stderrText.endsWith(GIVE_UP), supervisor.stderrText);
});

test('a port is decimal digits after an optional plus; anything else counts as none', async (t) => {
  const place = await studioPlace(t);
  const stored = await freePort();
  const cases = [
    [['--public-port', `+${place.publicPort}`], place.publicPort],
    [['--public-port', String(place.publicPort)], place.publicPort],
    ...['abc', '-1', '70000', '', '+', '-', '8100.0', ' 8100', '0x1f'].map((value) => [
      ['--public-port', value],
      stored,
    ]),
    [['--public-port'], stored],
  ];
  for (const [flags, expected] of cases) {
    fs.writeFileSync(path.join(place.data, 'server.json'), JSON.stringify({ port: stored }));
    // The flag taken last, so that a value-less one is the last argument.
    const args = ['--headless', '--no-audio', '--data', place.data, '--port', `+${place.port}`];
    const studio = run(t, [...args, ...flags]);
    assert.equal((await link(studio)).port, place.port);
    studio.kill('SIGTERM');
    assert.deepEqual(await studio.ended, { code: 0, signal: null });
    const server = JSON.parse(fs.readFileSync(path.join(place.data, 'server.json'), 'utf8'));
    assert.equal(server.port, expected, JSON.stringify(flags));
  }
});

test('a working process that cannot be started counts as an end', async (t) => {
  const { program } = installedCopy(t);
  const supervisor = run(t, placeArguments(await studioPlace(t)), { program });
  await link(supervisor);
  const [worker] = await until(
    () => childrenOf(supervisor.pid).length && childrenOf(supervisor.pid),
  );
  fs.rmSync(program);
  process.kill(worker, 'SIGKILL');
  assert.deepEqual(await supervisor.ended, { code: 0, signal: null });
  await supervisor.closed;
  const failedStarts = supervisor.stderrText.match(
    /^studio process ended unexpectedly \(No such file or directory\) — restarting$/gm,
  );
  assert.equal(failedStarts?.length, 4, supervisor.stderrText);
  assert.ok(supervisor.stderrText.endsWith(GIVE_UP), supervisor.stderrText);
});

test('the data folder and the language follow --data, the installation and the profile', async (t) => {
  const { installation, program } = installedCopy(t);
  const beside = (name) => path.join(installation, name);
  const cases = [
    { args: ['--data', 'station/data'], data: 'work/station/data' },
    { env: { APPDATA: 'profile' }, data: 'profile/Kestrava Solvane/data' },
    { env: { HOME: 'home' }, data: 'home/.local/share/kestrava-solvane/data' },
    { data: 'installation/SolvaneData/data' },
    { env: { APPDATA: 'profile' }, flag: 'file', data: 'installation/SolvaneData/data' },
    { env: { HOME: 'home' }, flag: 'folder', data: 'installation/SolvaneData/data' },
    {
      args: ['--data', 'station/data'],
      lang: ' fr\r\n',
      language: 'fr',
      data: 'work/station/data',
    },
    { args: ['--data', 'station/data'], lang: ' \n\t', language: 'en', data: 'work/station/data' },
  ];
  for (const { args = [], env = {}, flag, lang, language = 'en', data } of cases) {
    const root = tempFolder(t);
    const where = (folder) => (folder === 'installation' ? installation : path.join(root, folder));
    const work = where('work');
    fs.mkdirSync(work);
    fs.rmSync(beside('portable.flag'), { recursive: true, force: true });
    if (flag === 'file') fs.writeFileSync(beside('portable.flag'), '');
    if (flag === 'folder') fs.mkdirSync(beside('portable.flag'));
    fs.rmSync(beside('lang.txt'), { force: true });
    if (lang !== undefined) fs.writeFileSync(beside('lang.txt'), lang);
    fs.rmSync(beside('SolvaneData'), { recursive: true, force: true });

    const environment = { ...process.env, TMPDIR: root };
    delete environment.APPDATA;
    delete environment.HOME;
    for (const [name, folder] of Object.entries(env)) environment[name] = where(folder);
    const place = ['--port', await freePort(), '--public-port', await freePort()];
    const studio = run(t, ['--headless', '--no-audio', ...args, ...place], {
      program,
      cwd: work,
      env: environment,
    });
    await link(studio);
    studio.kill('SIGTERM');
    assert.deepEqual(await studio.ended, { code: 0, signal: null });

    const [top, ...rest] = data.split('/');
    const folder = path.join(where(top), ...rest);
    const settings = JSON.parse(fs.readFileSync(path.join(folder, 'settings.json'), 'utf8'));
    assert.equal(settings.language, language, lang);
    assert.ok(fs.existsSync(path.join(folder, 'logs', 'solvane.log')));
  }
});

test('the start log tells whether FFmpeg was found, and where it was looked for', async (t) => {
  const { installation, program } = installedCopy(t);
  const folder = (...names) => {
    const made = path.join(tempFolder(t), ...names);
    fs.mkdirSync(made, { recursive: true });
    return made;
  };
  const file = (where, mode = 0o755) => {
    fs.mkdirSync(path.dirname(where), { recursive: true });
    fs.writeFileSync(where, '#!/bin/sh\n');
    fs.chmodSync(where, mode);
    return where;
  };
  const empty = folder('empty');
  const onPath = folder('bin');
  file(path.join(onPath, 'ffmpeg'));
  const notRunnable = folder('bin');
  file(path.join(notRunnable, 'ffmpeg'), 0o644);
  const cases = [
    { what: 'a configured file', configured: file(path.join(folder(), 'any name'), 0o644) },
    { what: 'a configured folder', configured: empty, found: false },
    { what: 'on the PATH', PATH: onPath },
    { what: 'on the PATH, not runnable', PATH: notRunnable, found: false },
    { what: 'a configured file that is missing', configured: '/nowhere/ffmpeg', PATH: onPath },
    ...['', 'bin', 'resources'].map((sub) => ({ what: `beside the program in "${sub}"`, sub })),
  ];
  for (const { what, configured = '', PATH = empty, sub, found = true } of cases) {
    const beside = sub === undefined ? null : file(path.join(installation, sub, 'ffmpeg'));
    const place = await studioPlace(t);
    fs.writeFileSync(
      path.join(place.data, 'settings.json'),
      JSON.stringify({ ffmpegPath: configured }),
    );
    const studio = run(t, ['--headless', ...placeArguments(place)], {
      program,
      env: { ...process.env, PATH },
    });
    await link(studio);
    studio.kill('SIGTERM');
    await studio.ended;
    const log = fs.readFileSync(path.join(place.data, 'logs', 'solvane.log'), 'utf8');
    assert.match(
      log,
      found ? / started · FFmpeg: found · / : / started · FFmpeg: NOT FOUND · /,
      what,
    );
    if (beside) fs.rmSync(beside);
  }
});

test('the file log gains one line per record at each start, and never loses one', async (t) => {
  const place = await studioPlace(t);
  const logFile = path.join(place.data, 'logs', 'solvane.log');
  const contents = [];
  for (let start = 1; start <= 2; start++) {
    const studio = run(t, ['--headless', ...placeArguments(place)]);
    await link(studio);
    studio.kill('SIGTERM');
    await studio.ended;
    contents.push(fs.readFileSync(logFile, 'utf8'));
  }
  const [once, twice] = contents;
  assert.ok(twice.startsWith(once));
  assert.equal(twice.match(STARTED).length, 2);
  assert.ok(twice.endsWith('\n') && !twice.includes('\r'));
  for (const line of lines(twice)) assert.match(line, LOG_LINE);
  const [startLine] = lines(once).filter((line) => line.match(STARTED));
  assert.match(startLine, / \[INFO\] \[app\] Kestrava Solvane /);
  assert.ok(startLine.endsWith(`data: ${place.data}`), startLine);
});
