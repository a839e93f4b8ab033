// Reaches the pages inside the programs' own windows through the web engine's debugging port,
// and the windows themselves through the X server the test started.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import WebSocket from 'ws';

const run = promisify(execFile);

export async function waitFor(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      if (Date.now() > deadline) throw error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** An X server of its own on a free display number. */
export async function startDisplay() {
  const folder = await mkdtemp(join(tmpdir(), 'solvane-x-'));
  const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1600x960x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    cwd: folder,
  });
  const number = await new Promise((resolve, reject) => {
    server.stdout.once('data', (data) => resolve(String(data).trim()));
    server.once('exit', () => reject(new Error('Xvfb did not start')));
  });
  const display = `:${number}`;
  return {
    display,
    async windows() {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.'], {
        env: { ...process.env, DISPLAY: display },
      }).catch(() => ({ stdout: '' }));
      const names = [];
      for (const id of stdout.split('\n').filter(Boolean)) {
        const { stdout: name } = await run('xdotool', ['getwindowname', id], {
          env: { ...process.env, DISPLAY: display },
        }).catch(() => ({ stdout: '' }));
        names.push({ id, name: name.trim() });
      }
      return names;
    },
    async xdotool(...args) {
      return run('xdotool', args, { env: { ...process.env, DISPLAY: display } });
    },
    async screenshot(file) {
      await run('import', ['-window', 'root', file], { env: { ...process.env, DISPLAY: display } });
    },
    stop() {
      server.kill();
    },
  };
}

/** The pages of the debugging port ("host:port", or a port on the loopback address). */
export async function pages(port) {
  const response = await fetch(`http://${String(port).includes(":") ? port : `127.0.0.1:${port}`}/json`);
  const targets = await response.json();
  return targets
    .filter((target) => target.type === 'page')
    .map((target) => ({
      url: target.url,
      title: target.title,
      evaluate: (expression) => evaluate(target.webSocketDebuggerUrl, expression),
    }));
}

/** The value of the expression in the page, awaited when it is a promise. */
export function evaluate(socketUrl, expression) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(socketUrl);
    socket.on('open', () => {
      socket.send(
        JSON.stringify({
          id: 1,
          method: 'Runtime.evaluate',
          params: { expression, awaitPromise: true, returnByValue: true },
        }),
      );
    });
    socket.on('message', (data) => {
      const message = JSON.parse(String(data));
      if (message.id !== 1) return;
      socket.close();
      if (message.result?.exceptionDetails) reject(new Error(message.result.exceptionDetails.text));
      else resolve(message.result?.result?.value);
    });
    socket.on('error', reject);
  });
}

/** The first page whose address passes the test. */
export async function pageWhere(port, test, what) {
  return waitFor(async () => (await pages(port)).find((page) => test(page.url)), what);
}
