// The two listeners of the real program: routes, files, launch links and how they stand up to bad
// and slow requests.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { promisify } from 'node:util';
import { studioIn, twoComputers } from '../support/network.mjs';
import {
  defer,
  PROGRAM,
  prepareStudio,
  startProcess,
  startStudio,
  until,
} from '../support/studio.mjs';

const run = promisify(execFile);

const LAUNCH_REFUSED = 'Launch link expired — restart Kestrava Solvane.';
/** The pages' policy, which allows their inline script by the hash of its text alone. */
function policyFor(inlineScript) {
  const hash = createHash('sha256').update(inlineScript).digest('base64');
  return (
    `default-src 'self'; script-src 'self' 'sha256-${hash}'; style-src 'self' 'unsafe-inline'; ` +
    "img-src 'self' data: blob:; media-src 'self' blob: http: https:; font-src 'self'; " +
    "connect-src 'self' ws: wss:; object-src 'none'; base-uri 'none'; frame-ancestors 'self'"
  );
}

/** The status line's code and the rest, from the raw bytes of one answer. */
function parseAnswer(raw) {
  const [head, ...rest] = raw.split('\r\n\r\n');
  const [statusLine, ...lines] = head.split('\r\n');
  const headers = Object.fromEntries(
    lines.map((line) => [line.slice(0, line.indexOf(':')).toLowerCase(), line.split(': ')[1]]),
  );
  return { status: Number(statusLine.split(' ')[1]), headers, body: rest.join('\r\n\r\n') };
}

/** Sends bytes to any address and port; resolves to the parsed answer when the studio closes. */
function rawTo(host, port, bytes, { end = false } = {}) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    const socket = net.connect({ host, port });
    socket.on('data', (chunk) => chunks.push(chunk)).on('error', reject);
    socket.on('close', () => resolve(parseAnswer(Buffer.concat(chunks).toString())));
    socket.write(bytes);
    if (end) socket.end();
  });
}

/** Whether anything accepts connections there. */
function answers(host, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host, port });
    socket.on('connect', () => resolve(true) || socket.destroy());
    socket.on('error', () => resolve(false));
  });
}

function eventLog(studio) {
  const folder = path.join(studio.data, 'logs', 'system');
  return fs
    .readdirSync(folder)
    .flatMap((name) => fs.readFileSync(path.join(folder, name), 'utf8').split('\n'))
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

const sessionToken = (cookie) => cookie.split('=')[1];

test('a launch link opens one studio session, once', async (t) => {
  const studio = await prepareStudio(t);
  await studio.start({ login: false });
  const launchToken = new URL(studio.link).searchParams.get('t');
  assert.match(launchToken, /^[0-9a-f]{48}$/);

  const opened = await fetch(studio.link, { redirect: 'manual' });
  assert.equal(opened.status, 303);
  assert.equal(opened.headers.get('location'), '/studio');
  const cookie = opened.headers.get('set-cookie');
  assert.match(cookie, /^sv_sess=[0-9a-f]{64}; Path=\/; HttpOnly; SameSite=Strict; Max-Age=86400$/);
  assert.notEqual(sessionToken(cookie.split(';')[0]), launchToken);
  const session = cookie.split(';')[0];
  assert.equal((await studio.fetch('/studio', { cookie: session })).status, 200);

  for (const target of [
    studio.link,
    `${studio.url}/auth/launch`,
    `${studio.url}/auth/launch?t=x`,
  ]) {
    const refused = await fetch(target, { redirect: 'manual' });
    assert.equal(refused.status, 403, target);
    assert.equal(refused.headers.get('content-type'), 'text/plain; charset=utf-8');
    assert.equal(refused.headers.get('set-cookie'), null);
    assert.equal(await refused.text(), LAUNCH_REFUSED);
  }
});

test('a launch link goes only to the pages that a window may show', async (t) => {
  const studio = await prepareStudio(t);
  const cases = [
    ['/presenter', '/presenter'],
    ['/dj', '/dj'],
    ['/api/ads/doc?client=a-1&kind=proof_2', '/api/ads/doc?client=a-1&kind=proof_2'],
    ['/presenter.html', '/studio'],
    ['/presenterx', '/studio'],
    ['/presenter/', '/studio'],
    ['/presenter?a%20b', '/studio'],
    ['/presenter?a%2525', '/studio'],
    ['/elsewhere', '/studio'],
    [null, '/studio'],
  ];
  for (const [to, location] of cases) {
    await studio.start({ login: false });
    const link = to === null ? studio.link : `${studio.link}&to=${encodeURIComponent(to)}`;
    const opened = await fetch(link, { redirect: 'manual' });
    assert.equal(opened.status, 303, to);
    assert.equal(opened.headers.get('location'), location, to);
    await studio.stop();
  }
});

test('an undecodable query is refused before the launch token is spent', async (t) => {
  const studio = await prepareStudio(t);
  await studio.start({ login: false });
  const refused = await fetch(`${studio.link}&to=%ff`, { redirect: 'manual' });
  assert.equal(refused.status, 400);
  assert.equal((await fetch(studio.link, { redirect: 'manual' })).status, 303);
});

test('methods, HEAD and unknown paths', async (t) => {
  const studio = await startStudio(t);
  const root = await studio.fetch('/', { cookie: null });
  assert.equal(root.status, 307);
  assert.equal(root.headers.get('location'), '/studio');

  const cases = [
    ['POST', '/ws', 'GET,HEAD'],
    ['DELETE', '/studio', 'GET,HEAD'],
    ['PUT', '/ui/js/app.js', 'GET,HEAD'],
    ['GET', '/auth/pair', 'POST'],
  ];
  for (const [method, target, allow] of cases) {
    const answer = await studio.fetch(target, { method });
    assert.equal(answer.status, 405, `${method} ${target}`);
    assert.equal(answer.headers.get('allow'), allow);
  }

  for (const target of ['/a/b', '/studio/', '/nothing', '/ui']) {
    const { status, headers, body } = await rawTo(
      '127.0.0.1',
      studio.port,
      `GET ${target} HTTP/1.0\r\n\r\n`,
    );
    assert.equal(status, 404, target);
    assert.equal(headers['content-length'], '0');
    assert.equal(body, '');
  }

  const whole = await studio.fetch('/ui/js/app.js');
  const length = String((await whole.arrayBuffer()).byteLength);
  for (const [port, target] of [
    [studio.port, '/ui/js/app.js'],
    [studio.publicPort, '/ui/icon.png'],
  ]) {
    const get = await rawTo('127.0.0.1', port, `GET ${target} HTTP/1.0\r\n\r\n`);
    const head = await rawTo('127.0.0.1', port, `HEAD ${target} HTTP/1.0\r\n\r\n`);
    assert.equal(head.status, 200, target);
    assert.equal(head.headers['content-length'], get.headers['content-length']);
    assert.equal(head.headers['content-type'], get.headers['content-type']);
    assert.equal(head.body, '', 'HEAD sends no body');
  }
  assert.equal(
    (await rawTo('127.0.0.1', studio.port, 'HEAD /ui/js/app.js HTTP/1.0\r\n\r\n')).headers[
      'content-length'
    ],
    length,
  );
});

test('the files of the browser application', async (t) => {
  const studio = await startStudio(t);
  const page = await studio.fetch('/ui/index.html', { cookie: null });
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('content-type'), 'text/html');
  const inline = [...(await page.text()).matchAll(/<script>([^]*?)<\/script>/g)];
  assert.equal(inline.length, 1, 'one inline script');
  assert.equal(page.headers.get('content-security-policy'), policyFor(inline[0][1]));
  assert.equal(page.headers.get('x-frame-options'), 'SAMEORIGIN');
  assert.equal(page.headers.get('referrer-policy'), 'no-referrer');

  const script = await studio.fetch('/ui/js/app.js', { cookie: null });
  assert.equal(script.headers.get('content-type'), 'text/javascript');
  assert.equal(script.headers.get('x-content-type-options'), 'nosniff');
  assert.equal(script.headers.get('cache-control'), 'no-cache');
  assert.equal(script.headers.get('content-security-policy'), null);
  const backslashed = await studio.fetch('/ui/js%5Capp.js', { cookie: null });
  assert.equal(await backslashed.text(), await script.text());

  const missing = await studio.fetch('/ui/INDEX.HTML');
  assert.equal(missing.status, 404);
  assert.equal(await missing.text(), 'Not found');
  for (const request of ['GET /ui/../styles.css', 'GET /ui/a..b', 'GET /ui/%2e%2e/pair.js']) {
    const refused = await rawTo('127.0.0.1', studio.port, `${request} HTTP/1.0\r\n\r\n`);
    assert.equal(refused.status, 400, request);
    assert.equal(refused.body, '');
  }

  const publicCases = [
    ['/ui/fonts/Roboto.ttf', 200, 'font/ttf'],
    ['/ui/fonts/OFL-Anton.txt', 200, 'text/plain'],
    ['/ui/icon.png', 200, 'image/png'],
    ['/ui/fonts/missing.ttf', 404, 'text/plain; charset=utf-8'],
    ['/ui/styles.css', 404, null],
    ['/ui/js/app.js', 404, null],
    ['/ui/pair.js', 404, null],
    ['/ui/../icon.png', 404, null],
    ['/a/b', 404, null],
  ];
  for (const [target, status, type] of publicCases) {
    const answer = await rawTo('127.0.0.1', studio.publicPort, `GET ${target} HTTP/1.0\r\n\r\n`);
    assert.equal(answer.status, status, target);
    assert.equal(answer.headers['content-type'] ?? null, type, target);
  }
  const root = await fetch(`${studio.publicUrl}/`, { redirect: 'manual' });
  assert.equal(root.status, 307);
  assert.equal(root.headers.get('location'), '/listen');
});

test('role pages need a session, and renew the cookie of a studio window', async (t) => {
  const studio = await startStudio(t);
  const anonymous = await studio.fetch('/presenter', { cookie: null });
  assert.equal(anonymous.status, 307);
  assert.equal(anonymous.headers.get('location'), '/pair');

  const frame = await (await studio.fetch('/ui/index.html')).text();
  for (const target of ['/studio', '/presenter?view=library', '/rundown']) {
    const page = await studio.fetch(target);
    assert.equal(page.status, 200, target);
    assert.equal(await page.text(), frame, target);
    assert.equal(
      page.headers.get('set-cookie'),
      `${studio.cookie}; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400`,
      target,
    );
  }

  const paired = await studio.pair('scheduler');
  const page = await studio.fetch('/scheduler', { cookie: paired });
  assert.equal(page.status, 200);
  assert.equal(page.headers.get('set-cookie'), null, 'a paired cookie already lasts 400 days');
});

test('the public listener binds every interface unless "lan" is false', async (t) => {
  for (const lan of [false, true, 'no']) {
    const studio = await startStudio(t, { documents: { server: { lan } } });
    assert.equal(await answers('127.0.0.1', studio.publicPort), true);
    assert.equal(await answers('127.0.0.2', studio.publicPort), lan !== false, `lan ${lan}`);
    assert.equal(await answers('127.0.0.2', studio.port), true, 'the studio port is on every one');
    await studio.stop();
  }
});

test('a busy public port is logged and the studio goes on without it', async (t) => {
  const studio = await prepareStudio(t);
  const holder = net.createServer().listen(studio.publicPort, '0.0.0.0');
  await once(holder, 'listening');
  defer(t, () => new Promise((resolve) => holder.close(resolve)));
  await studio.start();

  assert.equal((await studio.fetch('/studio')).status, 200);
  const { ports } = await studio.call('app:boot');
  assert.equal(ports.public, studio.publicPort);
  const entries = eventLog(studio).filter(({ area }) => area === 'server');
  assert.equal(entries.length, 1);
  assert.equal(entries[0].level, 'error');
  assert.match(
    entries[0].msg,
    new RegExp(`^Listener server port ${studio.publicPort} unavailable: `),
  );
});

test('a busy studio port ends the start and leaves the public port alone', async (t) => {
  const studio = await prepareStudio(t);
  const holder = net.createServer().listen(studio.port, '0.0.0.0');
  await once(holder, 'listening');
  defer(t, () => new Promise((resolve) => holder.close(resolve)));

  const child = startProcess(t, PROGRAM, ['--headless', ...studio.arguments]);
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  await once(child, 'exit');
  assert.match(
    stderr,
    new RegExp(`Studio port ${studio.port} is busy \\(.+\\)\\. Is Solvane already running\\?`),
  );
  const probe = net.createServer().listen(studio.publicPort, '0.0.0.0');
  await once(probe, 'listening');
  probe.close();
});

test('a listener port that is no port number counts as 8000', async (t) => {
  for (const port of ['9000', -1, 9000.5, 70000]) {
    const studio = await prepareStudio(t, { documents: { server: { port } } });
    studio.publicPort = null;
    await studio.start();
    const { ports } = await studio.call('app:boot');
    assert.equal(ports.public, 8000, `port ${JSON.stringify(port)}`);
    await studio.stop();
  }
});

test('bad requests get an error and the studio keeps answering', async (t) => {
  const studio = await startStudio(t);
  const pair = 'POST /auth/pair HTTP/1.1\r\nContent-Type: application/json\r\n';
  const chunk = `100000\r\n${'a'.repeat(0x100000)}\r\n`;
  const deep = `${'['.repeat(100_000)}${']'.repeat(100_000)}`;
  const cases = [
    ['GARBAGE\r\n\r\n', 400],
    ['\x00\x01\x02\xff\r\n\r\n', 400],
    ['GET / HTTP/9.9\r\n\r\n', 400],
    ['GET / HTTP/1.1\r\nContent-Length: abc\r\n\r\n', 400],
    [`GET / HTTP/1.1\r\nX-Long: ${'a'.repeat(40_000)}\r\n\r\n`, 431],
    [`${pair}Content-Length: 3000000\r\n\r\n`, 413],
    [`${pair}Transfer-Encoding: chunked\r\n\r\n${chunk.repeat(3)}`, 413],
    [`${pair}Transfer-Encoding: chunked\r\n\r\nzz\r\n`, 400],
    [`${pair}Content-Length: ${deep.length}\r\n\r\n${deep}`, 400],
  ];
  for (const [bytes, status] of cases) {
    const answer = await rawTo('127.0.0.1', studio.port, bytes);
    assert.equal(answer.status, status, JSON.stringify(bytes.slice(0, 60)));
    assert.equal((await studio.fetch('/')).status, 307);
  }
  const tooLong = await rawTo('127.0.0.1', studio.port, `${pair}Content-Length: 3000000\r\n\r\n`);
  assert.equal(tooLong.body, 'Failed to buffer the request body: length limit exceeded');

  // A peer that stops sending half-way but still listens.
  const halves = ['GET / HTTP/1.1\r\nHost: x', `${pair}Content-Length: 10\r\n\r\n{"co`];
  for (const half of halves) {
    assert.equal((await rawTo('127.0.0.1', studio.port, half, { end: true })).status, 400);
  }
  assert.equal(studio.process.exitCode, null);
});

test('a transfer coding other than chunked is refused on both ports, whatever the length says', async (t) => {
  const studio = await startStudio(t);
  const length = 'Content-Length: 5\r\n';
  const cases = [
    ['Transfer-Encoding: xchunked\r\n', length],
    [length, 'Transfer-Encoding: xchunked\r\n'],
    ['Transfer-Encoding: gzip, chunked\r\n', ''],
    ['Transfer-Encoding: chunked, identity\r\n', ''],
    ['Transfer-Encoding: identity\r\n', length],
  ];
  for (const port of [studio.port, studio.publicPort]) {
    for (const [first, second] of cases) {
      // Read by its length, the body would be a second request.
      const bytes = `POST /auth/pair HTTP/1.1\r\nHost: x\r\n${first}${second}\r\n0\r\n\r\nGET / HTTP/1.1\r\n\r\n`;
      const answer = await rawTo('127.0.0.1', port, bytes);
      assert.equal(answer.status, 501, `${port}: ${JSON.stringify(first + second)}`);
      assert.ok(!answer.body.includes('HTTP/1.1'), 'nothing after the refusal');
    }
  }
});

test('a request that stalls half-way gets 408 and holds up nobody', async (t) => {
  const studio = await startStudio(t);
  const threads = studio.status('Threads');
  const stalled = [];
  for (let i = 0; i < 300; ++i) {
    const half = i % 2 ? 'GET /studio HTTP/1.1\r\nHost: x\r\n' : 'POST /auth/pair HTTP/1.1\r\n';
    const body = i % 2 ? '' : 'Content-Type: application/json\r\nContent-Length: 9\r\n\r\n{"c';
    stalled.push(rawTo('127.0.0.1', studio.port, half + body));
  }
  const idle = net.connect({ host: '127.0.0.1', port: studio.port });
  const idleEnd = once(idle, 'close');
  let idleBytes = 0;
  idle.on('data', (chunk) => (idleBytes += chunk.length));

  for (let i = 0; i < 20; ++i) assert.equal((await studio.fetch('/studio')).status, 200);
  assert.ok(studio.status('Threads') < threads + 20, 'no thread per connection');

  for (const answer of await Promise.all(stalled)) assert.equal(answer.status, 408);
  await idleEnd;
  assert.equal(idleBytes, 0, 'a connection that never began a request ends quietly');
  assert.equal((await studio.fetch('/studio')).status, 200);
});

/**
 * Readers in `computer` that each send many requests at once to one of `ports` and take 1 KB
 * every 250 ms of the answers, each closed one opened again. `full` resolves once the studio has
 * turned one away.
 */
function slowReaders(t, computer, host, ports, count) {
  const code = `
    const net = require('node:net');
    const [host, count, ...ports] = process.argv.slice(1);
    const targets = [['/pair', ports[0]], ['/listen', ports[1]]];
    const reading = new Set();
    let turnedAway = false;
    const open = (i) => {
      const [target, port] = targets[i % 2];
      const socket = net.connect({ host, port: Number(port) });
      let taken = 0;
      let answered = false;
      socket.on('data', (chunk) => {
        answered = true;
        taken += chunk.length;
        if (taken >= 1024) socket.pause();
      });
      socket.on('connect', () => reading.add(socket));
      socket.on('error', () => {}).on('close', () => {
        reading.delete(socket);
        if (!answered && !turnedAway) console.log('full');
        turnedAway ||= !answered;
        setTimeout(() => open(i), 500);
      });
      socket.on('resume', () => (taken = 0));
      socket.write(('GET ' + target + ' HTTP/1.1\\r\\nHost: studio\\r\\n\\r\\n').repeat(300));
    };
    setInterval(() => reading.forEach((socket) => socket.resume()), 250);
    for (let i = 0; i < Number(count); ++i) open(i);`;
  const command = [process.execPath, '-e', code, host, count, ...ports];
  const child = startProcess(t, 'ip', ['netns', 'exec', computer.name, ...command], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return { full: once(createInterface(child.stdout), 'line') };
}

test('readers of one network on both ports keep out no window, pairing or listener of another', async (t) => {
  const [studioComputer, readersComputer] = await twoComputers(t);
  // Another network on the same cable, for the newcomers.
  const other = { studio: '198.19.0.1', newcomer: '198.19.0.2' };
  for (const [computer, address] of [
    [studioComputer, other.studio],
    [readersComputer, other.newcomer],
  ]) {
    await run('ip', ['-n', computer.name, 'addr', 'add', `${address}/24`, 'dev', 'cable']);
  }
  // The readers' pace, not the system's buffers, sets what the studio writes to them.
  const sysctl = ['sysctl', '-q', '-w', 'net.ipv4.tcp_rmem=4096 4096 4096'];
  await run('ip', ['netns', 'exec', readersComputer.name, ...sysctl]);
  const studio = await studioIn(t, studioComputer, 300);

  const ports = [studio.port, studio.publicPort];
  await slowReaders(t, readersComputer, studioComputer.address, ports, 300).full;
  const firstLine = (port, target) => {
    const ask = `fetch('http://${other.studio}:${port}${target}')
      .then((answer) => console.log(answer.status), () => console.log('refused'))`;
    const command = [process.execPath, '-e', ask];
    return run('ip', ['netns', 'exec', readersComputer.name, ...command]).then(
      ({ stdout }) => stdout.trim(),
      () => 'refused',
    );
  };
  const screenOpens = async () => {
    const socket = studio.socket('/ws');
    const opened = await Promise.race([
      once(socket, 'open').then(() => true),
      once(socket, 'close').then(() => false),
    ]);
    socket.close();
    return opened;
  };
  for (let i = 0; i < 3; ++i) {
    assert.equal(await screenOpens(), true, "the studio's own window");
    assert.equal(await firstLine(studio.port, '/pair'), '200', 'pairing from another network');
    const listener = await firstLine(studio.publicPort, '/api/public/nowplaying');
    assert.equal(listener, '200', 'a listener from another network');
  }
});

test('a studio window fetches its own page every hour', async (t) => {
  const { openPage, startBrowser } = await import('../support/browser.mjs');
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const renewals = [];
  const page = await openPage(browser, studio, '/studio', {
    prepare: async (p) => {
      await p.clock.install();
      p.on('response', (response) => {
        if (new URL(response.url()).pathname === '/studio') renewals.push(response);
      });
    },
  });
  await until(() => renewals.length === 1, 'the page itself');
  await page.clock.fastForward(3_600_000);
  const renewal = await until(() => renewals[1], 'the hourly fetch');
  assert.equal(renewal.status(), 200);
  assert.equal(
    (await renewal.allHeaders())['set-cookie'],
    `${studio.cookie}; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400`,
  );
});
