// Wrong input for the studio: request parameters, HTTP requests and WebSocket frames that no
// screen would send. The system test and bench/hostile.mjs both draw from here.
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { ROOT } from './studio.mjs';

/** The same run for the same seed. */
export function randomSource(seed) {
  let state = seed >>> 0 || 1;
  const next = () => {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    return (state >>> 0) / 2 ** 32;
  };
  return { next, pick: (list) => list[Math.floor(next() * list.length)] };
}

/** Every request name that the studio knows, read from its method index. */
export function methodNames() {
  const source = fs.readFileSync(path.join(ROOT, 'core/src/api/method_table.cpp'), 'utf8');
  return [...new Set([...source.matchAll(/\{"([a-zA-Z]+:[a-zA-Z]+)"/g)].map((m) => m[1]))];
}

/** The words that the methods read from their parameters, and a few besides. */
export function parameterKeys() {
  const folder = path.join(ROOT, 'core/src/api/methods');
  const keys = new Set(['id', 'path', 'paths', 'name', 'patch', 'o', 'cfg', 'items', 'index']);
  for (const file of fs.readdirSync(folder)) {
    const source = fs.readFileSync(path.join(folder, file), 'utf8');
    for (const [, key] of source.matchAll(/"([a-z][a-zA-Z0-9]{0,23})"/g)) keys.add(key);
  }
  return [...keys];
}

/** Nested `depth` deep, as JSON text: building it as a value would overflow our own stack. */
export const deepJson = (depth, open = '[', close = ']') =>
  open.repeat(depth) + close.repeat(depth);

/**
 * Values that are wrong for almost every parameter. Paths point into `trap`; with `beyond` they
 * also climb out of wherever the studio resolves them and name the system's own files, which
 * only a computer that may not name paths at all is given: the studio's own screens may.
 */
export function wrongValues(trap, { beyond = false } = {}) {
  const climb = '../'.repeat(12);
  const outside = [
    '../',
    `${climb}hostile-out`,
    `${climb}tmp/hostile-out.m3u`,
    '/etc/passwd',
    '/dev/zero',
    '/proc/self/environ',
    '/',
    'C:\\Windows\\win.ini',
    '\\\\server\\share\\x.mp3',
    Array(2000).fill('../x'),
  ];
  return [
    null,
    true,
    0,
    -1,
    -0.5,
    1e308,
    -1e308,
    2 ** 63,
    -(2 ** 63),
    18446744073709551616,
    Number.MAX_SAFE_INTEGER,
    '',
    ' ',
    'NaN',
    'Infinity',
    '-1',
    '1e999',
    '0x7fffffff',
    'x'.repeat(70_000),
    '\u0000',
    'a\u0000b',
    '\ud800',
    '\udfff\ud800',
    '\u202e\u0301\ufeff\uffff',
    '\u{10ffff}'.repeat(300),
    '🎙'.repeat(5000),
    '%00%2e%2e%2f',
    path.join(trap, 'out'),
    path.join(trap, 'out.m3u8'),
    path.join(trap, 'sub', '..', 'up.m3u'),
    `${trap}/\u0000.m3u`,
    [],
    [null, 1, 'x', {}],
    Array(2000).fill(path.join(trap, 'x.mp3')),
    {},
    { id: {}, path: [], name: 1 },
    { __proto__: null, constructor: 'x', prototype: 1 },
    ...(beyond ? outside : []),
  ];
}

/**
 * Parameters for one request: sometimes not an object at all, mostly an object with a few of the
 * known keys holding wrong values, now and then one level down.
 */
export function wrongParams(random, keys, values) {
  const roll = random.next();
  if (roll < 0.08) return random.pick([undefined, null, 7, 'text', [], [{}], true]);
  const params = {};
  const count = 1 + Math.floor(random.next() * 4);
  for (let i = 0; i < count; ++i) params[random.pick(keys)] = random.pick(values);
  if (roll > 0.85) return { [random.pick(['o', 'cfg', 'patch', 'presenter', 'settings'])]: params };
  return params;
}

/** A raw TCP connection that gathers all it receives; `ended` resolves once the peer closes. */
export function rawConnection(port, options = {}) {
  const socket = net.connect({ host: '127.0.0.1', port, ...options });
  const chunks = [];
  socket.on('data', (chunk) => chunks.push(chunk)).on('error', () => {});
  const ended = new Promise((resolve) => socket.on('close', resolve));
  const connected = new Promise((resolve) => socket.once('connect', resolve));
  return { socket, ended, connected, received: () => Buffer.concat(chunks) };
}

/** One WebSocket frame as a client writes it; the mask may be left out or the length lie. */
export function frame(opcode, payload, { fin = true, mask = true, rsv = 0, length } = {}) {
  const body = Buffer.from(payload);
  const size = length ?? body.length;
  const head = [(fin ? 0x80 : 0) | (rsv << 4) | opcode];
  const masked = mask ? 0x80 : 0;
  let extended = Buffer.alloc(0);
  if (size < 126) {
    head.push(masked | size);
  } else if (size < 65536) {
    head.push(masked | 126);
    extended = Buffer.alloc(2);
    extended.writeUInt16BE(size);
  } else {
    head.push(masked | 127);
    extended = Buffer.alloc(8);
    extended.writeBigUInt64BE(BigInt(size));
  }
  if (!mask) return Buffer.concat([Buffer.from(head), extended, body]);
  const key = randomBytes(4);
  const hidden = Buffer.from(body.map((byte, i) => byte ^ key[i % 4]));
  return Buffer.concat([Buffer.from(head), extended, key, hidden]);
}

/** The opening handshake of a WebSocket, as bytes. */
export const upgradeRequest = (target, cookie, port) =>
  `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\n` +
  'Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n' +
  `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}\r\n` +
  `Origin: http://127.0.0.1:${port}\r\n${cookie ? `Cookie: ${cookie}\r\n` : ''}\r\n`;

/** Frames that break the protocol, each of which must end the socket and nothing else. */
export const badFrames = [
  ['an unmasked text frame', frame(1, '{"id":1,"m":"app:boot"}', { mask: false })],
  ['reserved bits', frame(1, '{}', { rsv: 7 })],
  ['an unknown opcode', frame(3, 'x')],
  ['a control frame over 125 bytes', frame(9, 'p'.repeat(200))],
  ['a fragmented ping', frame(9, 'p', { fin: false })],
  ['a continuation with nothing to continue', frame(0, 'x')],
  ['text that is not UTF-8', frame(1, Buffer.from([0x7b, 0xff, 0xfe, 0x7d]))],
  ['a length of 2^63 - 1', frame(2, 'x', { length: 2 ** 53 })],
  ['a close with a code of one byte', frame(8, Buffer.from([3]))],
  ['a close with code 1005', frame(8, Buffer.from([0x03, 0xed]))],
  ['a new text frame inside a fragmented one', [frame(1, '{', { fin: false }), frame(1, '}')]],
];

/**
 * Malformed HTTP requests for either port. None of them may be answered with 2xx or 5xx; most
 * have no answer but 400, 405, 408, 413 or 431, or the connection closing.
 */
export function badRequests(port) {
  const host = `Host: 127.0.0.1:${port}\r\n`;
  return [
    ['garbage', 'this is not http\r\n\r\n'],
    ['binary noise', Buffer.from(Array.from({ length: 600 }, (_, i) => (i * 131 + 7) % 256))],
    ['an unknown version', `GET / HTTP/9.9\r\n${host}\r\n`],
    ['no version', `GET /listen\r\n${host}\r\n`],
    ['a method of NULs', `\0\0\0 / HTTP/1.1\r\n${host}\r\n`],
    ['a header without a colon', `GET / HTTP/1.1\r\n${host}Broken header\r\n\r\n`],
    ['a huge header', `GET / HTTP/1.1\r\n${host}X-Big: ${'a'.repeat(70_000)}\r\n\r\n`],
    ['a hundred thousand headers', `GET / HTTP/1.1\r\n${host}${'X-A: b\r\n'.repeat(100_000)}\r\n`],
    ['a target of 100 kB', `GET /${'a'.repeat(100_000)} HTTP/1.1\r\n${host}\r\n`],
    ['a NUL in the target', `GET /lis\0ten HTTP/1.1\r\n${host}\r\n`],
    ['a negative length', `POST /auth/pair HTTP/1.1\r\n${host}Content-Length: -5\r\n\r\n`],
    [
      'two lengths',
      `POST /auth/pair HTTP/1.1\r\n${host}Content-Length: 2\r\nContent-Length: 9\r\n\r\n{}`,
    ],
    [
      'a length beyond any limit',
      `POST /auth/pair HTTP/1.1\r\n${host}Content-Length: 99999999999999999999\r\n\r\n{}`,
    ],
    [
      'a body larger than the limit',
      `POST /auth/pair HTTP/1.1\r\n${host}Content-Length: 3000000\r\n\r\n${'x'.repeat(3_000_000)}`,
    ],
    [
      'a chunk size that overflows',
      `POST /auth/pair HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nx\r\n0\r\n\r\n`,
    ],
    [
      'a chunk that is not hex',
      `POST /auth/pair HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\nzz\r\nx\r\n0\r\n\r\n`,
    ],
    [
      'chunks larger than the limit together',
      `POST /auth/pair HTTP/1.1\r\n${host}Transfer-Encoding: chunked\r\n\r\n` +
        `${'100000\r\n'.concat('y'.repeat(0x100000), '\r\n').repeat(3)}0\r\n\r\n`,
    ],
    [
      'chunked and a length',
      `POST /auth/pair HTTP/1.1\r\n${host}Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n`,
    ],
  ];
}

/** Range headers that no player sends, for a route that serves a file. */
export const badRanges = [
  'bytes=-0',
  'bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6',
  'bytes=5-2',
  'bytes=99999999999999999999-',
  'bytes=-99999999999999999999',
  'bytes=18446744073709551615-18446744073709551616',
  'bytes=--1',
  'bytes=1-2-3',
  'items=0-1',
  `bytes=${'0'.repeat(5000)}-`,
  'bytes=\u0000-1',
];

/** Targets that climb out of a route's folder, in every spelling a server might decode. */
export const climbingPaths = [
  '../../../../../../etc/passwd',
  '..%2f..%2f..%2f..%2f..%2f..%2fetc%2fpasswd',
  '%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd',
  '%252e%252e%252f%252e%252e%252fetc%252fpasswd',
  '....//....//....//etc/passwd',
  '..\\..\\..\\..\\etc\\passwd',
  '%2fetc%2fpasswd',
  '/etc/passwd',
  'js/%00../../../etc/passwd',
  '%c0%ae%c0%ae/%c0%ae%c0%ae/etc/passwd',
  '.',
  '..',
  '%00',
];
