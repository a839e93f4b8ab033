// The programs' own windows: an X server and window manager of a test's own, the pages inside the
// windows through the web engine's debugging port, and the windows through the X server.
import { execFile } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';

import { BUILD, hasEnded, startProcess, tempFolder, until } from './studio.mjs';

const run = promisify(execFile);
/** A web engine starting on a busy computer takes its time; only a failing test waits this long. */
const START_MS = 180_000;

export const STATION = path.join(BUILD, 'KestravaSolvaneStation');

/** Why the window tests cannot run here, or nothing. */
export function windowsMissing() {
  if (!fs.existsSync(STATION)) return 'built without Qt WebEngine';
  for (const tool of ['Xvfb', 'openbox', 'wmctrl', 'xdotool']) {
    const found = (process.env.PATH ?? '')
      .split(':')
      .some((dir) => fs.existsSync(path.join(dir, tool)));
    if (!found) return `${tool} is not installed`;
  }
  return false;
}

/** An X server on a free display, with a window manager so that windows can be asked to close. */
export async function startDisplay(t) {
  const folder = tempFolder(t);
  const server = startProcess(
    t,
    'Xvfb',
    ['-displayfd', '1', '-screen', '0', '1600x960x24', '-nolisten', 'tcp'],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
      cwd: folder,
    },
  );
  const [number] = await once(server.stdout, 'data');
  const env = { ...process.env, DISPLAY: `:${String(number).trim()}`, HOME: folder };
  // Now and then the window manager finds the new display not yet open and gives up at once, so
  // it is started again for as long as it ends without having come up.
  let manager = startProcess(t, 'openbox', [], { env, stdio: 'ignore' });
  const tool = async (program, ...args) => (await run(program, args.map(String), { env })).stdout;
  const display = {
    env,
    /** Runs an X tool, such as xdotool, on this display; resolves with its output. */
    tool,
    /** Every managed window as { id, name }. */
    async windows() {
      const list = await tool('wmctrl', '-l').catch(() => '');
      return list
        .split('\n')
        .filter(Boolean)
        .map((line) => {
          const [id, , , ...name] = line.split(/\s+/);
          return { id, name: name.join(' ') };
        });
    },
    windowNamed: (name) =>
      until(
        async () => (await display.windows()).find((w) => w.name === name),
        `a window "${name}"`,
      ),
    /** As the window's close button does. */
    close: (window) => tool('wmctrl', '-i', '-c', window.id),
    async type(window, text, key = 'Return') {
      await tool('xdotool', 'windowactivate', '--sync', Number(window.id));
      if (text) await tool('xdotool', 'type', '--delay', 20, text);
      await tool('xdotool', 'key', key);
    },
    screenshot: (file) => tool('import', '-window', 'root', file),
  };
  await until(async () => {
    if (hasEnded(manager)) manager = startProcess(t, 'openbox', [], { env, stdio: 'ignore' });
    return tool('wmctrl', '-m').catch(() => '');
  }, 'the window manager');
  return display;
}

/** The pages of the debugging port at "host:port", as { url, evaluate(expression) }. */
export async function pages(address) {
  const response = await fetch(`http://${address}/json`);
  return (await response.json())
    .filter((target) => target.type === 'page')
    .map((target) => ({
      url: target.url,
      evaluate: (expression) => evaluate(target.webSocketDebuggerUrl, expression),
    }));
}

/** The value of the expression in the page, awaited when it is a promise. */
export function evaluate(socketUrl, expression) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(socketUrl);
    // The engine's debugging server serves one client at a time: none may linger.
    const fail = (error) => {
      socket.terminate();
      reject(error);
    };
    socket.on('open', () => {
      const params = { expression, awaitPromise: true, returnByValue: true };
      socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params }));
    });
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.id !== 1) return;
      socket.close();
      const failure = message.result?.exceptionDetails;
      if (failure) reject(new Error(failure.exception?.description ?? failure.text));
      else resolve(message.result?.result?.value);
    });
    socket.on('error', fail);
    socket.on('close', () => fail(new Error('the page went away')));
    const timer = setTimeout(
      () => fail(new Error(`no answer to ${expression.slice(0, 80)}`)),
      30_000,
    );
    socket.on('close', () => clearTimeout(timer));
  });
}

/**
 * The first page whose address passes `test`, once `ready` holds in it. The address is the
 * document's own: the engine lists a page under the address it is going to while the old
 * document still answers.
 */
export async function pageWhere(address, test, what, ready = 'document.readyState === "complete"') {
  return until(
    async () => {
      // Gently: the debugging server is slow to take a new client.
      await new Promise((resolve) => setTimeout(resolve, 250));
      const found = (await pages(address).catch(() => [])).find((page) => test(page.url));
      if (!found) return false;
      const href = await found.evaluate(`(${ready}) && location.href`).catch(() => false);
      return href && test(href) && { ...found, url: href };
    },
    what,
    START_MS,
  );
}

/** A request of the studio's socket, made by the page with its own session. */
export function pageCall(page, method, params = {}) {
  return page.evaluate(`new Promise((resolve, reject) => {
    const socket = new WebSocket(location.origin.replace('http', 'ws') + '/ws');
    socket.onopen = () => socket.send(JSON.stringify({ id: 1, m: ${JSON.stringify(method)}, p: ${JSON.stringify(params)} }));
    socket.onmessage = ({ data }) => {
      const message = JSON.parse(data);
      if (message.id !== 1) return;
      socket.close();
      if ('e' in message) reject(new Error(message.e)); else resolve(message.r);
    };
  })`);
}

/** A shell command sent as the page sends it, resolved with the shell's answer. */
export function shellCall(page, message) {
  return page.evaluate(`new Promise((resolve) => {
    const reply = window.__shell.reply;
    window.__shell.reply = (id, value) => {
      if (id !== 'test') return reply(id, value);
      window.__shell.reply = reply;
      resolve(value);
    };
    window.ipc.postMessage(${JSON.stringify(JSON.stringify({ id: 'test', ...message }))});
  })`);
}
