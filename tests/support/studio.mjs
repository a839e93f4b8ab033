// Starts the real studio program for a test and talks to it as a screen does.
import { spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { EventEmitter, once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import WebSocket from 'ws';

export const ROOT = fileURLToPath(new URL('../..', import.meta.url));
export const BUILD = path.join(ROOT, 'build', process.env.SOLVANE_PRESET ?? 'release');
export const PROGRAM = path.join(BUILD, 'KestravaSolvane');

/** Generous, because only a failing test ever waits this long. */
const PATIENCE_MS = 60_000;

/** Polls until `probe` gives something truthy, and returns that. */
export async function until(probe, what = String(probe), timeoutMs = PATIENCE_MS) {
  const deadline = performance.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (performance.now() > deadline) throw new Error(`Timed out waiting for ${what}`);
    await sleep(25);
  }
}

const cleanups = new WeakMap();

/** Runs `cleanup` when the test `t` ends; what was set up last is taken down first. */
export function defer(t, cleanup) {
  if (!cleanups.has(t)) {
    cleanups.set(t, []);
    t.after(async () => {
      const failures = [];
      for (const step of cleanups.get(t).reverse()) {
        try {
          await step();
        } catch (error) {
          failures.push(error);
        }
      }
      if (failures.length) throw failures[0];
    });
  }
  cleanups.get(t).push(cleanup);
}

/** A free TCP port, below the range from which the system picks ports for outgoing connections. */
export async function freePort() {
  for (;;) {
    const port = 10_000 + Math.floor(Math.random() * 22_000);
    const server = net.createServer().listen(port, '0.0.0.0');
    try {
      await once(server, 'listening');
    } catch {
      continue;
    }
    await new Promise((resolve) => server.close(resolve));
    return port;
  }
}

export function tempFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-test-'));
  defer(t, () => fs.rmSync(folder, { recursive: true, force: true, maxRetries: 5 }));
  return folder;
}

export const hasEnded = (child) => child.exitCode !== null || child.signalCode !== null;

/** Sends a signal to a child process and waits for its end. */
export async function endProcess(child, signal = 'SIGKILL') {
  if (hasEnded(child)) return;
  child.kill(signal);
  await once(child, 'exit');
}

/** Starts a program that is killed when the test ends. */
export function startProcess(t, program, args, options = {}) {
  const child = spawn(program, args.map(String), options);
  defer(t, () => endProcess(child));
  return child;
}

/** One `/ws` connection. It keeps the newest events, so none is missed between two awaits. */
export class Screen extends EventEmitter {
  events = [];
  #pending = new Map();
  #nextId = 1;

  constructor(socket) {
    super();
    this.socket = socket;
    /** Resolves to the close code. */
    this.closed = new Promise((resolve) => socket.on('close', resolve));
    this.closed.then(() => this.#pending.forEach(({ reject }) => reject(new Error('closed'))));
    socket.on('message', (text) => this.#receive(JSON.parse(text)));
  }

  /** Resolves to the result, or rejects with the error text as the message. */
  call(method, params) {
    return new Promise((resolve, reject) => {
      const id = this.#nextId++;
      this.#pending.set(id, { resolve, reject });
      this.socket.send(JSON.stringify({ id, m: method, p: params }), (e) => e && reject(e));
    });
  }

  /** Takes the oldest event of that name whose payload matches, waiting for it if need be. */
  async event(name, matches = () => true) {
    const find = () => this.events.find(({ ev, d }) => ev === name && matches(d));
    const found = await until(find, `the event "${name}" with ${matches}`);
    this.events.splice(this.events.indexOf(found), 1);
    return found.d;
  }

  /** Waits until the studio's current snapshot matches, and returns it. */
  snapshot(matches = () => true) {
    return until(async () => {
      const snapshot = await this.call('studio:snapshot');
      return matches(snapshot) && snapshot;
    }, `a snapshot with ${matches}`);
  }

  #receive(message) {
    if ('ev' in message) {
      if (this.events.push(message) > 5000) this.events.shift();
      this.emit(message.ev, message.d);
      return;
    }
    const request = this.#pending.get(message.id);
    this.#pending.delete(message.id);
    if ('e' in message) request?.reject(new Error(message.e));
    else request?.resolve(message.r);
  }
}

/** Computers paired before the start, one per role, with their cookies. */
export function pairedComputers(roles) {
  const cookies = {};
  const devices = roles.map((role) => {
    const token = randomBytes(32).toString('hex');
    cookies[role] = `sv_sess=${token}`;
    const hash = createHash('sha256').update(token).digest('hex');
    return { id: `id-${role}`, hash, role, name: `${role} desk`, created: 0, lastSeen: 0 };
  });
  return { devices, cookies };
}

const cookieOf = (response) => response.headers.get('set-cookie').split(';')[0];

export class Studio {
  #pairings = 0;
  /** Another copy of the program, such as an installed one, may be set before `start`. */
  program = PROGRAM;
  /** Words put before the program, such as a command that starts it in a network namespace. */
  launcher = [];

  constructor(t, { data, port, publicPort, audio, env }) {
    Object.assign(this, { t, data, port, publicPort, audio, env });
    this.url = `http://127.0.0.1:${port}`;
    this.publicUrl = `http://127.0.0.1:${publicPort}`;
  }

  get arguments() {
    // A null public port leaves the "server" document's own.
    const publicPort = this.publicPort === null ? [] : ['--public-port', this.publicPort];
    const place = ['--data', this.data, '--port', this.port, ...publicPort];
    return [...place.map(String), ...(this.audio ? [] : ['--no-audio'])];
  }

  /**
   * Starts the program and logs in: `cookie` and `screen` then belong to the studio role. With
   * `login` false, the launch link in `link` is left unused.
   */
  async start({ login = true } = {}) {
    const [command, ...words] = [...this.launcher, this.program, '--headless', ...this.arguments];
    this.process = spawn(command, words, {
      env: { ...process.env, ...this.env },
      stdio: ['ignore', 'pipe', 'inherit'],
      ...this.spawnOptions,
    });
    this.banner = await new Promise((resolve, reject) => {
      createInterface(this.process.stdout).once('line', resolve);
      this.process.once('error', reject);
      this.process.once('exit', (code) => reject(new Error(`The studio ended with ${code}`)));
    });
    this.link = this.banner.split('Studio link: ')[1];
    if (!login) return;
    this.cookie = cookieOf(await fetch(this.link, { redirect: 'manual' }));
    this.screen = await this.connect();
  }

  /** SIGTERM is the orderly stop and must end with code 0; SIGKILL is a crash. */
  async stop(signal = 'SIGTERM') {
    const { process: child } = this;
    this.process = null;
    if (!child) return;
    const diedAlone = hasEnded(child);
    await endProcess(child, signal);
    if (diedAlone || (signal !== 'SIGKILL' && child.exitCode !== 0)) {
      throw new Error(`The studio ended with ${child.exitCode ?? child.signalCode}`);
    }
  }

  async restart(signal) {
    await this.stop(signal);
    await this.start();
  }

  call(method, params) {
    return this.screen.call(method, params);
  }

  /** A request to the studio port that follows no redirect. A null cookie sends none. */
  fetch(target, { cookie = this.cookie, headers, ...init } = {}) {
    return fetch(this.url + target, {
      redirect: 'manual',
      headers: { ...(cookie && { cookie }), ...headers },
      ...init,
    });
  }

  /** A WebSocket that is still connecting, so that listeners miss nothing. */
  socket(target, cookie = this.cookie, options = {}) {
    const url = `ws://127.0.0.1:${this.port}${target}`;
    const socket = new WebSocket(url, { headers: cookie ? { cookie } : {}, ...options });
    socket.on('error', () => {});
    defer(this.t, () => socket.terminate());
    return socket;
  }

  async connect(cookie = this.cookie) {
    const screen = new Screen(this.socket('/ws', cookie));
    await once(screen.socket, 'open');
    return screen;
  }

  /** Pairs a computer and gives its cookie. Each has its own address: attempts are limited. */
  async pair(role, name = `${role} desk`) {
    const { code } = await this.call('security:pairCode', { role });
    const body = JSON.stringify({ code, name });
    const answer = await this.rawRequest(
      'POST /auth/pair HTTP/1.0\r\nContent-Type: application/json\r\n' +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      { localAddress: `127.0.1.${1 + (this.#pairings++ % 250)}` },
    );
    return /^set-cookie: ([^;]*)/im.exec(answer)[1];
  }

  async connectAs(role, name) {
    return this.connect(await this.pair(role, name));
  }

  /** Sends bytes as they are, and gives all that arrives until the studio closes the connection. */
  rawRequest(bytes, options = {}) {
    return new Promise((resolve) => {
      const chunks = [];
      const socket = net.connect({ host: '127.0.0.1', port: this.port, ...options });
      socket.on('data', (chunk) => chunks.push(chunk)).on('error', () => {});
      socket.on('close', () => resolve(Buffer.concat(chunks).toString()));
      socket.write(bytes);
    });
  }

  /** A document as it is on the disk now; undefined until it is first written. */
  document(name) {
    const file = path.join(this.data, `${name}.json`);
    return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : undefined;
  }

  fileLog() {
    return fs.readFileSync(path.join(this.data, 'logs', 'solvane.log'), 'utf8');
  }

  /** The arguments and environment of each child of the studio, as any process may read them. */
  children() {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
        const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
        if (parent !== this.process.pid) continue;
        const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
        const environment = fs.readFileSync(`/proc/${entry}/environ`, 'utf8');
        found.push({ pid: Number(entry), args, environment });
      } catch {
        // It ended while the folder was read.
      }
    }
    return found;
  }

  /** A number from /proc/<pid>/status, such as "VmRSS" (in KiB) or "Threads". */
  status(field) {
    const status = fs.readFileSync(`/proc/${this.process.pid}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s*(\\d+)`, 'm').exec(status)[1]);
  }
}

/**
 * A studio on free ports with a new data folder, not yet started, and stopped when the test ends.
 * `documents` maps document names to their first content; `audio` lets it open sound cards.
 */
export async function prepareStudio(t, { documents = {}, audio = false, env = {} } = {}) {
  const data = tempFolder(t);
  for (const [name, content] of Object.entries(documents)) {
    fs.writeFileSync(path.join(data, `${name}.json`), JSON.stringify(content));
  }
  const studio = new Studio(t, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    audio,
    env: { TMPDIR: tempFolder(t), ...env },
  });
  defer(t, () => studio.stop());
  return studio;
}

/** Every entry of the studio's as-run log, oldest day first. */
export function asRun(studio) {
  const folder = path.join(studio.data, 'logs', 'asrun');
  if (!fs.existsSync(folder)) return [];
  return fs
    .readdirSync(folder)
    .sort()
    .flatMap((name) => fs.readFileSync(path.join(folder, name), 'utf8').split('\n'))
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

export async function startStudio(t, options) {
  const studio = await prepareStudio(t, options);
  await studio.start();
  return studio;
}
