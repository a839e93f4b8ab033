// The admin PIN through the real program: what it locks, how a screen unlocks, and what survives a
// restart or a failed save.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startStudio } from '../support/studio.mjs';

const LOCKED = { message: 'LOCKED: Admin PIN required' };
const NOT_PRESENTERS = { message: 'Not allowed for a presenter computer' };

async function logged(studio, message) {
  const entries = await studio.call('log:recent');
  return entries.filter((entry) => entry.msg === message);
}

test('a PIN locks protected requests until the screen unlocks, and again after lock', async (t) => {
  const studio = await startStudio(t);
  const deskCookie = await studio.pair('presenter', 'Desk 2');
  let desk = await studio.connect(deskCookie);
  assert.deepEqual(await desk.call('security:status'), {
    hasPin: false,
    admin: true,
    role: 'presenter',
  });

  // Without a PIN any text unlocks, but that must not outlast the PIN that is set next.
  assert.deepEqual(await desk.call('security:unlock', { pin: 'anything' }), { ok: true });

  assert.equal(await studio.call('security:setPin', { pin: '0420' }), true);
  assert.equal((await studio.call('security:status')).admin, true, 'the setter stays unlocked');
  assert.deepEqual(await desk.call('security:status'), {
    hasPin: true,
    admin: false,
    role: 'presenter',
  });
  // Only the studio sets or removes the PIN, whether the desk is unlocked or not.
  await assert.rejects(desk.call('security:clearPin'), NOT_PRESENTERS);
  await assert.rejects(desk.call('security:setPin', { pin: '1111' }), NOT_PRESENTERS);

  assert.deepEqual(await desk.call('security:unlock', { pin: '420' }), { ok: false });
  assert.equal((await logged(studio, 'Wrong admin PIN entered')).length, 1);
  assert.deepEqual(await desk.call('security:unlock', { pin: '0420' }), { ok: true });
  assert.equal((await desk.call('security:status')).admin, true);
  await assert.rejects(desk.call('security:setPin', { pin: '12a4' }), NOT_PRESENTERS);

  assert.equal(await desk.call('security:lock'), true);
  assert.equal((await desk.call('security:status')).admin, false);

  await studio.restart();
  assert.deepEqual(await studio.call('security:status'), {
    hasPin: true,
    admin: false,
    role: 'studio',
  });
  await assert.rejects(studio.call('security:clearPin'), LOCKED);
  assert.deepEqual(await studio.call('security:unlock', { pin: '0420' }), { ok: true });
  assert.equal(await studio.call('security:clearPin'), true);
  desk = await studio.connect(deskCookie);
  assert.deepEqual(await desk.call('security:status'), {
    hasPin: false,
    admin: true,
    role: 'presenter',
  });
});

test('a PIN change that cannot be saved is refused and undone', async (t) => {
  const studio = await startStudio(t);
  assert.equal(await studio.call('security:setPin', { pin: '2468' }), true);
  // A folder where the new file is written first: a real failure of the disk write.
  fs.mkdirSync(path.join(studio.data, 'vault.tmp', 'in the way'), { recursive: true });

  await assert.rejects(studio.call('security:clearPin'), /directory/i);
  await assert.rejects(studio.call('security:setPin', { pin: '1357' }), /directory/i);
  assert.equal((await studio.call('security:status')).hasPin, true);

  await studio.restart();
  assert.equal((await studio.call('security:status')).hasPin, true);
  assert.deepEqual(await studio.call('security:unlock', { pin: '1357' }), { ok: false });
  assert.deepEqual(await studio.call('security:unlock', { pin: '2468' }), { ok: true });
});

test('a screen that floods PIN guesses holds up nobody else', async (t) => {
  const studio = await startStudio(t);
  assert.equal(await studio.call('security:setPin', { pin: '8642' }), true);
  const cookie = await studio.pair('presenter');
  // More guesses than all the threads that requests share, from three sockets of one session.
  const screens = await Promise.all([1, 2, 3].map(() => studio.connect(cookie)));
  const guesses = screens.flatMap((screen) =>
    Array.from({ length: 300 }, (_, i) => screen.call('security:unlock', { pin: `${1000 + i}` })),
  );

  const page = await studio.fetch('/studio', { signal: AbortSignal.timeout(60_000) });
  assert.equal(page.status, 200);
  assert.deepEqual(await studio.call('security:unlock', { pin: '8642' }), { ok: true });
  for (const answer of await Promise.all(guesses)) assert.deepEqual(answer, { ok: false });
  const checked = (await logged(studio, 'Wrong admin PIN entered')).length;
  assert.ok(checked >= 1 && checked < guesses.length / 10, `${checked} guesses were checked`);
});
