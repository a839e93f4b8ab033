// Large answers that many screens of one computer ask for at once: the studio holds them once, a
// screen that reads keeps its socket, and what it cannot hold now is refused, to be asked again.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import test from 'node:test';
import { startStudio, until } from '../support/studio.mjs';

const ASK_AGAIN = 'Too many answers wait to be read; ask again in a moment';

/** A library whose listing takes some `tracks` times `title` bytes. */
function library(tracks, title = 300) {
  const records = {};
  for (let i = 0; i < tracks; ++i) {
    records[`t${i}`] = {
      id: `t${i}`,
      path: `/music/${i}.mp3`,
      title: `A track with a long title ${i} `.padEnd(title, 'x'),
      artist: `Artist ${i % 500}`,
      duration: 200,
      playable: true,
      missing: false,
    };
  }
  return { tracks: records };
}

/** A commercials document of many clients, some 10 MB of text. */
function commercials(clients) {
  return {
    clients: Array.from({ length: clients }, (_, i) => ({
      id: `c${i}`,
      name: `Client ${i}`,
      notes: `Notes on client ${i} `.padEnd(1400, 'n'),
    })),
    campaigns: [],
    breaks: [],
  };
}

/** A socket that counts its answers by kind without parsing them; its reading can be paused. */
async function counting(studio, cookie) {
  const socket = studio.socket('/ws', cookie, { maxPayload: 2 ** 31 });
  const counts = { answered: 0, refused: 0, other: 0, closed: null };
  socket.on('message', (data) => {
    const head = data.subarray(0, 200).toString();
    if (head.startsWith('{"id":')) ++counts.answered;
    else if (head.startsWith('{"e":')) {
      if (head.includes(ASK_AGAIN)) ++counts.refused;
      else counts.other = head;
    }
  });
  socket.on('close', (code) => (counts.closed = code));
  await once(socket, 'open');
  return { socket, counts };
}

test('sockets that read keep their place however many large answers they ask for', async (t) => {
  const studio = await startStudio(t, { documents: { library: library(12_000) } });
  const cookie = await studio.pair('presenter', 'Busy presenter');
  const sockets = await Promise.all(Array.from({ length: 8 }, () => counting(studio, cookie)));
  const asked = 40;
  for (const { socket } of sockets) {
    for (let i = 0; i < asked; ++i) socket.send(JSON.stringify({ id: i, m: 'library:list' }));
  }
  // Every request is answered, with the listing or with the refusal to ask again.
  await until(
    () =>
      sockets.every(({ counts }) => counts.closed || counts.answered + counts.refused === asked),
    'every request answered',
  );
  const total = (key) => sockets.reduce((sum, { counts }) => sum + counts[key], 0);
  console.log(`${total('answered')} answered, ${total('refused')} refused to ask again`);
  assert.deepEqual(
    sockets.map(({ counts }) => counts.closed),
    sockets.map(() => null),
    'no socket is closed',
  );
  assert.ok(
    sockets.every(({ counts }) => counts.other === 0),
    'no other error',
  );
  assert.ok(total('answered') >= (8 * asked) / 2, `${total('answered')} answered`);
  // Asked again once the others have been read, it comes.
  const again = await studio.connect(cookie);
  assert.equal((await again.call('library:list')).tracks.length, 12_000);
});

test('a reply that finds no room is refused, to be asked again, and its socket stays', async (t) => {
  // Each socket holds the listing, some 14 MB, until its screen has read it: 60 of them hold more
  // than the studio keeps for one computer to read.
  const studio = await startStudio(t, { documents: { library: library(25_000, 400) } });
  const cookie = await studio.pair('presenter', 'Slow presenter');
  const sockets = await Promise.all(Array.from({ length: 60 }, () => counting(studio, cookie)));
  for (const { socket } of sockets) {
    socket._socket.pause();
    socket.send(JSON.stringify({ id: 1, m: 'library:list' }));
  }
  // Once the last has been answered, whatever the first got, they read again.
  const last = await counting(studio, cookie);
  last.socket.send(JSON.stringify({ id: 1, m: 'library:list' }));
  await until(
    () => last.counts.closed || last.counts.answered + last.counts.refused === 1,
    'the last answered',
  );
  for (const { socket } of sockets) socket._socket.resume();
  await until(
    () => sockets.every(({ counts }) => counts.closed || counts.answered + counts.refused === 1),
    'every request answered',
  );
  const all = [...sockets, last];
  const refused = all.filter(({ counts }) => counts.refused === 1).length;
  console.log(`${all.length - refused} answered, ${refused} refused to ask again`);
  assert.deepEqual(
    all.map(({ counts }) => counts.closed),
    all.map(() => null),
    'no socket is closed',
  );
  assert.ok(refused > 0 && refused < all.length, `${refused} refused`);
  assert.ok(
    all.every(({ counts }) => counts.other === 0),
    'no other error',
  );
});

test('the commercials document asked for many times and never read is held once', async (t) => {
  const studio = await startStudio(t, { documents: { ads: commercials(7_000) } });
  const cookies = [];
  for (const role of ['presenter', 'producer', 'scheduler']) cookies.push(await studio.pair(role));
  const probe = await studio.connect(cookies[0]);
  const size = JSON.stringify(await probe.call('ads:get')).length;
  const before = studio.status('VmRSS');
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, studio.status('VmRSS'))), 20);

  const unread = [];
  for (const cookie of cookies) {
    const { socket } = await counting(studio, cookie);
    socket._socket.pause();
    unread.push(socket);
    for (let i = 0; i < 32; ++i) socket.send(JSON.stringify({ id: i, m: 'ads:get' }));
  }
  // Each computer's requests run in its turn: once a screen of each that reads is answered after
  // them, theirs have been made.
  for (const cookie of cookies) {
    const reader = await studio.connect(cookie);
    await reader.call('ads:get').catch(() => {});
  }
  clearInterval(sampler);
  peak = Math.max(peak, studio.status('VmRSS'));
  const grown = (peak - before) >> 10;
  console.log(
    `an answer of ${size >> 20} MB asked 96 times unread: the studio grew by ${grown} MiB`,
  );
  assert.ok(grown < 8 * (size >> 20), `the studio grew by ${grown} MiB`);
  for (const socket of unread) socket.terminate();
  assert.equal((await probe.call('ads:get')).clients.length, 7_000);
});
