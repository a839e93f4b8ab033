// Searching for a pairing code from many addresses: wrong codes sent as fast as the studio answers,
// each from a loopback address of its own (127.x.y.z), so that no address meets its own limit.
// Reports how many wrong codes the studio checked a minute, and how long a search of all
// 1,000,000 codes would take at that rate.
//   node bench/pair_guessing.mjs [seconds] [requests]  (at most this long and this many; 130 s,
//                                                       200,000 by default; SOLVANE_PRESET picks
//                                                       the build, release by default)
import net from 'node:net';
import os from 'node:os';
import { startStudio } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

const SECONDS = Number(process.argv[2] ?? 130);
const REQUESTS = Number(process.argv[3] ?? 200_000);
const SENDERS = 16;
const CODES = 1_000_000;
const CODE_LIFE_MINUTES = 10;

/** The k-th address of 127.0.0.0/8 after 127.16.0.0, so none is one the studio itself uses. */
const address = (k) => {
  const n = (16 << 16) + k;
  return `127.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
};

/** POST /auth/pair from `localAddress`; gives the "error" of the answer, or "paired". */
function tryCode(port, code, localAddress) {
  const body = JSON.stringify({ code, name: 'guess' });
  return new Promise((resolve) => {
    const chunks = [];
    const socket = net.connect({ host: '127.0.0.1', port, localAddress });
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', () => resolve('connection failed'));
    socket.on('close', () => {
      const text = Buffer.concat(chunks).toString();
      const json = text.slice(text.indexOf('\r\n\r\n') + 4);
      try {
        const answer = JSON.parse(json);
        resolve(answer.ok ? 'paired' : answer.error);
      } catch {
        resolve(`not JSON: ${json.slice(0, 60)}`);
      }
    });
    socket.end(
      'POST /auth/pair HTTP/1.0\r\nContent-Type: application/json\r\n' +
        `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
    );
  });
}

const run = new Run();
try {
  const studio = await startStudio(run);
  const { code } = await studio.call('security:pairCode', { role: 'dj' });
  console.log(`wrong pairing codes from ${SENDERS} senders, a new loopback address each`);
  console.log(
    `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );

  const answers = new Map();
  let sent = 0;
  let guess = 0;
  const start = performance.now();
  const deadline = start + SECONDS * 1000;
  const sender = async () => {
    while (sent < REQUESTS && performance.now() < deadline) {
      const k = sent++;
      // The right code is never sent: only wrong ones are counted.
      let wrong = String(guess++ % CODES).padStart(6, '0');
      if (wrong === code) wrong = String(guess++ % CODES).padStart(6, '0');
      const answer = await tryCode(studio.port, wrong, address(k));
      answers.set(answer, (answers.get(answer) ?? 0) + 1);
    }
  };
  await Promise.all(Array.from({ length: SENDERS }, sender));
  const minutes = (performance.now() - start) / 60_000;

  const checked = answers.get('Wrong pairing code') ?? 0;
  const perMinute = checked / minutes;
  console.log(`${sent} requests in ${(minutes * 60).toFixed(1)} s:`);
  for (const [answer, count] of answers) console.log(`  ${count}  ${answer}`);
  console.log(`wrong codes checked: ${perMinute.toFixed(1)} a minute`);
  const searchMinutes = CODES / perMinute;
  const shown =
    searchMinutes < 120
      ? `${searchMinutes.toFixed(1)} minutes`
      : `${(searchMinutes / 60 / 24).toFixed(1)} days`;
  console.log(`the whole six-digit space would take ${shown}`);
  const share = Math.min(1, (perMinute * CODE_LIFE_MINUTES) / CODES);
  console.log(`within one code's ${CODE_LIFE_MINUTES} minutes: ${(share * 100).toFixed(3)} %`);
} finally {
  await run.end();
}
