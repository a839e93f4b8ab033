// The screen socket: who may ask what, the admin lock, removed computers, slow and unruly screens.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  PROGRAM,
  defer,
  pairedComputers,
  prepareStudio,
  startStudio,
  tempFolder,
  until,
} from '../support/studio.mjs';
import { rawConnection, upgradeRequest } from '../support/hostile.mjs';

const PIN = '2468';

/** "ok" for a result, else the error text. */
const outcome = (screen, method, params) =>
  screen.call(method, params).then(
    () => 'ok',
    (error) => error.message,
  );

/** The text that each short answer of a table stands for; any other answer is the text itself. */
function answerText(answer, role, method) {
  const texts = {
    ok: 'ok',
    unknown: `Unknown request ${method}`,
    role: `Not allowed for a ${role} computer`,
    presenter:
      'The studio has not allowed presenters to do this (Settings › Presenter permissions)',
    locked: 'LOCKED: Admin PIN required',
  };
  return answer === 'through' ? THROUGH : (texts[answer] ?? answer);
}

/** Stands for any answer of the method itself, whatever it is: the gate let the request through. */
const THROUGH = Symbol('through');

/** The answers with which the gate refuses a request of `role`. */
const refusals = (role) =>
  ['role', 'presenter', 'locked'].map((answer) => answerText(answer, role, ''));

/** Sends every row at once and lists the rows whose answer differs. */
async function wrongAnswers(screens, rows) {
  const got = await Promise.all(
    rows.map(({ role, method, params }) => outcome(screens[role], method, params)),
  );
  return rows
    .map(({ role, method, locked, answer }, i) => ({
      role,
      method,
      locked,
      want: answerText(answer, role, method),
      got: got[i],
    }))
    .filter(({ want, got, role }) =>
      want === THROUGH ? refusals(role).includes(got) : want !== got,
    );
}

// Role, method, whether an admin PIN is set and the caller has not entered it, the answer, and the
// parameters. "through" means that the gate let the request through to the method, whose own
// answer does not matter here; "unknown" that no method has the name, nor ever will (the names
// that only the gate knows, and "i18n"). The
// presenter permissions stored at the start turn "carts" off and hold a text for "stop", which
// therefore keeps its default (off); every other permission has its default.
const GATE = [
  ['studio', 'permissions:get', false, 'ok'],
  ['studio', 'app:closeAllow', false, 'ok'],
  ['studio', 'APP:BOOT', false, 'unknown'],
  ['studio', '', false, 'unknown'],
  ['studio', 'nonsense', false, 'unknown'],
  ['studio', 'deck:play', false, 'unknown'],
  ['studio', 'cart:stop', false, 'unknown'],
  ['studio', 'rundown:note', false, 'unknown'],
  ['studio', 'playlist:load', false, 'unknown'],
  ['studio', 'log:exportCsv', false, 'unknown'],
  ['studio', 'i18n:de', false, 'unknown'],

  ['presenter', 'app:boot', false, 'ok'],
  ['presenter', 'APP:BOOT', false, 'role'],
  ['presenter', '', false, 'role'],
  ['presenter', 'i18n:x', false, 'unknown'],
  ['presenter', 'guide:week', false, 'through'],
  ['presenter', 'security:devices', false, 'role'],
  ['presenter', 'log:recent', false, 'ok'],
  ['presenter', 'log:exportCsv', false, 'role'],
  ['presenter', 'library:list', false, 'through'],
  ['presenter', 'library:addFolder', false, 'role'],
  ['presenter', 'library:importPaths', false, 'role'],
  ['presenter', 'library:detachFolder', false, 'role'],
  ['presenter', 'playlist:save', false, 'through'],
  ['presenter', 'playlist:load', false, 'unknown'],
  ['presenter', 'playlist:exportM3U', false, 'role'],
  ['presenter', 'schedule:list', false, 'through'],
  ['presenter', 'deck:next', false, 'through'],
  ['presenter', 'deck:play', false, 'unknown'],
  ['presenter', 'deck:stop', false, 'presenter'],
  ['presenter', 'rundown:insert', false, 'through'],
  ['presenter', 'rundown:note', false, 'unknown'],
  ['presenter', 'cart:fire', false, 'presenter'],
  ['presenter', 'cart:anything', false, 'presenter'],
  ['presenter', 'carts:save', false, 'role'],
  ['presenter', 'strip:set', false, 'through'],
  ['presenter', 'strip:solvane', false, 'through'],
  ['presenter', 'strip:add', false, 'role'],
  ['presenter', 'strip:assign', false, 'role'],
  ['presenter', 'strip:remove', false, 'role'],
  ['presenter', 'mix:set', false, 'through'],
  ['presenter', 'talkover:set', false, 'through'],
  ['presenter', 'master:set', false, 'role'],
  ['presenter', 'cue:play', false, 'through'],
  ['presenter', 'ads:fireBreak', false, 'through'],
  ['presenter', 'ads:saveClient', false, 'role'],
  ['presenter', 'ads:removeCampaign', false, 'role'],
  ['presenter', 'rec:start', false, 'through'],
  ['presenter', 'studio:snapshot', false, 'through'],
  ['presenter', 'phone:act', false, 'through'],
  ['presenter', 'phone:status', false, 'through'],
  ['presenter', 'phone:save', false, 'role'],
  ['presenter', 'callers:list', false, 'through'],
  ['presenter', 'callers:save', false, 'through'],
  ['presenter', 'callers:log', false, 'role'],
  ['presenter', 'contacts:list', false, 'through'],
  ['presenter', 'contacts:save', false, 'role'],
  ['presenter', 'producer:ack', false, 'through'],
  ['presenter', 'producer:messages', false, 'through'],
  ['presenter', 'producer:message', false, 'role'],
  ['presenter', 'mode:set', false, 'role'],
  ['presenter', 'autodj:set', false, 'role'],
  ['presenter', 'permissions:get', false, 'role'],
  ['presenter', 'settings:save', false, 'role'],
  ['presenter', 'backup:list', false, 'role'],
  ['presenter', 'devices:list', false, 'role'],
  ['presenter', 'dj:status', false, 'role'],
  ['presenter', 'outputs:list', false, 'role'],
  ['presenter', 'app:closeAllow', false, 'role'],

  ['producer', 'log:days', false, 'ok'],
  ['producer', 'log:exportCsv', false, 'role'],
  ['producer', 'library:importPaths', false, 'role'],
  ['producer', 'playlist:importM3U', false, 'role'],
  ['producer', 'schedule:upsert', false, 'through'],
  ['producer', 'rundown:move', false, 'through'],
  ['producer', 'cue:stop', false, 'through'],
  ['producer', 'ads:get', false, 'through'],
  ['producer', 'ads:saveBreaks', false, 'role'],
  ['producer', 'rec:status', false, 'through'],
  ['producer', 'studio:snapshot', false, 'through'],
  ['producer', 'phone:act', false, 'through'],
  ['producer', 'phone:save', false, 'role'],
  ['producer', 'phone:settings', false, 'role'],
  ['producer', 'callers:log', false, 'through'],
  ['producer', 'contacts:remove', false, 'through'],
  ['producer', 'producer:message', false, 'through'],
  ['producer', 'deck:next', false, 'role'],
  ['producer', 'cart:fire', false, 'role'],
  ['producer', 'strip:set', false, 'role'],

  ['scheduler', 'log:read', false, 'ok'],
  ['scheduler', 'library:scan', false, 'through'],
  ['scheduler', 'library:addFolder', false, 'role'],
  ['scheduler', 'playlist:remove', false, 'through'],
  ['scheduler', 'playlist:exportM3U', false, 'role'],
  ['scheduler', 'schedule:upsert', false, 'through'],
  ['scheduler', 'ads:saveClient', false, 'through'],
  ['scheduler', 'rundown:insert', false, 'role'],
  ['scheduler', 'rec:start', false, 'role'],
  ['scheduler', 'cue:play', false, 'role'],
  ['scheduler', 'studio:snapshot', false, 'role'],

  ['traffic', 'ads:saveCampaign', false, 'through'],
  ['traffic', 'log:read', false, 'ok'],
  ['traffic', 'log:days', false, 'ok'],
  ['traffic', 'log:recent', false, 'role'],
  ['traffic', 'cue:play', false, 'through'],
  ['traffic', 'cue:stop', false, 'through'],
  ['traffic', 'library:list', false, 'through'],
  ['traffic', 'library:scan', false, 'role'],
  ['traffic', 'rundown:insert', false, 'role'],

  ['recorder', 'rec:start', false, 'through'],
  ['recorder', 'rec:saveSettings', false, 'through'],
  ['recorder', 'studio:snapshot', false, 'through'],
  ['recorder', 'log:read', false, 'ok'],
  ['recorder', 'log:days', false, 'ok'],
  ['recorder', 'log:recent', false, 'role'],
  ['recorder', 'library:list', false, 'role'],
  ['recorder', 'deck:next', false, 'role'],

  ['dj', 'dj:takeover', false, 'through'],
  ['dj', 'dj:status', false, 'through'],
  ['dj', 'library:list', false, 'through'],
  ['dj', 'studio:snapshot', false, 'through'],
  ['dj', 'app:boot', false, 'ok'],
  ['dj', 'library:scan', false, 'role'],
  ['dj', 'log:read', false, 'role'],
  // Without a PIN too, only the studio sets one or chooses who may connect.
  ['dj', 'security:setPin', false, 'role', { pin: '1111' }],
  ['dj', 'security:clearPin', false, 'role'],
  ['dj', 'security:revoke', false, 'role', { id: 'id-presenter' }],
  ['dj', 'security:status', false, 'ok'],
  ['dj', 'security:unlock', false, 'ok', { pin: '' }],
  ['dj', 'security:lock', false, 'ok'],

  ['guest', 'app:boot', false, 'ok'],
  ['guest', 'security:status', false, 'ok'],
  ['guest', 'guide:week', false, 'through'],
  ['guest', 'i18n:fr', false, 'unknown'],
  ['guest', 'log:read', false, 'role'],
  ['guest', 'studio:snapshot', false, 'role'],
  ['guest', 'dj:status', false, 'role'],
  ['Presenter', 'deck:next', false, 'role'],
  ['Presenter', 'security:status', false, 'ok'],

  // Refused before anything is read or changed; the checks after the test show that.
  ['studio', 'permissions:save', true, 'locked', { presenter: { carts: true } }],
  ['studio', 'security:clearPin', true, 'locked'],
  ['studio', 'security:setPin', true, 'locked', { pin: '1111' }],
  ['studio', 'security:revoke', true, 'locked', { id: 'id-guest' }],
  ['studio', 'backup:restore', true, 'locked', { id: '../x' }],
  ['studio', 'security:pairCode', true, 'locked', { role: 'dj' }],
  // Nothing is on the air, so closing asks for no PIN.
  ['studio', 'app:closeAllow', true, 'ok', { pin: '0000' }],
  ['studio', 'app:closeAllow', true, 'ok', { pin: PIN }],
  ['studio', 'outputs:save', true, 'locked', { o: { name: 'Refused' }, secret: 'never-stored' }],
  ['studio', 'permissions:get', true, 'ok'],
  ['studio', 'backup:list', true, 'ok'],
  ['studio', 'security:devices', true, 'ok'],
  ['presenter', 'security:pairCode', true, 'Only the studio computer can add computers'],
  ['presenter', 'security:clearPin', true, 'role'],
  ['presenter', 'security:revoke', true, 'role', { id: 'id-dj' }],
  ['presenter', 'permissions:save', true, 'role'],
  ['presenter', 'app:boot', true, 'ok'],
  ['producer', 'phone:save', true, 'role'],
  ['scheduler', 'backup:restore', true, 'role'],
  ['guest', 'security:setPin', true, 'role', { pin: '1111' }],
  ['guest', 'security:revoke', true, 'role', { id: 'id-presenter' }],
  ['guest', 'security:lock', true, 'ok'],
  ['guest', 'app:closeAllow', true, 'role', { pin: PIN }],
].map(([role, method, locked, answer, params]) => ({ role, method, locked, answer, params }));

test('the gate, the presenter permissions and the admin lock answer every role', async (t) => {
  const roles = [...new Set(GATE.map(({ role }) => role))].filter((role) => role !== 'studio');
  const { devices, cookies } = pairedComputers(roles);
  const permissions = { presenter: { carts: false, stop: 'yes' } };
  const studio = await startStudio(t, {
    documents: { security: { devices }, settings: { permissions } },
  });
  const screens = { studio: studio.screen };
  for (const role of roles) screens[role] = await studio.connect(cookies[role]);

  assert.deepEqual(
    await wrongAnswers(
      screens,
      GATE.filter(({ locked }) => !locked),
    ),
    [],
  );
  // The recordings that passed the gate end, so that nothing is on the air.
  await studio.call('rec:stop');
  assert.equal(await studio.call('security:setPin', { pin: PIN }), true);
  assert.equal(await studio.call('security:lock'), true);
  assert.deepEqual(
    await wrongAnswers(
      screens,
      GATE.filter(({ locked }) => locked),
    ),
    [],
  );

  // The refused requests changed nothing.
  assert.deepEqual((await studio.call('permissions:get')).presenter, permissions.presenter);
  assert.equal((await studio.call('security:devices')).length, roles.length);
  assert.deepEqual((await studio.call('outputs:list')).items, []);
  const backups = await studio.call('backup:list');
  assert.deepEqual(
    backups.filter(({ id }) => id.endsWith('_before-restore')),
    [],
  );
  assert.deepEqual(await studio.call('security:unlock', { pin: PIN }), { ok: true });
});

test('saved presenter permissions hold from the next request on', async (t) => {
  const studio = await startStudio(t);
  const presenter = await studio.connectAs('presenter');
  assert.equal(await outcome(presenter, 'deck:stop'), answerText('presenter'));
  assert.equal(await outcome(presenter, 'cart:anything'), 'Unknown request cart:anything');

  const saved = await studio.call('permissions:save', {
    presenter: { stop: true, carts: false, transport: 'yes', extra: true },
  });
  assert.deepEqual(saved, {
    ads: true,
    automation: false,
    carts: false,
    mixer: true,
    phones: true,
    record: true,
    reorder: true,
    replay: true,
    stop: true,
    transport: true,
  });
  assert.deepEqual((await studio.call('permissions:get')).presenter, saved);
  assert.equal(await outcome(presenter, 'deck:stop'), 'ok');
  assert.equal(await outcome(presenter, 'cart:fire'), answerText('presenter'));
  const logged = await studio.call('log:recent');
  assert.ok(logged.some(({ msg }) => msg === 'presenter permissions changed'));
});

test('an unlock and a lock hold at once for every socket of the session', async (t) => {
  const studio = await startStudio(t);
  const second = await studio.connect();
  const presenter = await studio.connectAs('presenter');
  // Any PIN unlocks while none is set, but that must not hold against the PIN set next.
  assert.deepEqual(await presenter.call('security:unlock', { pin: '1' }), { ok: true });
  assert.equal(await studio.call('security:setPin', { pin: PIN }), true);
  assert.equal(await outcome(second, 'security:clearPin'), 'ok', 'setting the PIN unlocks');
  assert.equal(await studio.call('security:setPin', { pin: PIN }), true);
  assert.equal(await second.call('security:lock'), true);
  assert.equal(await outcome(studio.screen, 'permissions:save'), answerText('locked'));

  // A wrong PIN is slow and is an answer, not an error; a quick request overtakes it.
  const order = [];
  const wrong = studio.call('security:unlock', { pin: '0000' }).then((r) => order.push(r));
  const quick = studio.call('security:status').then((r) => order.push(r));
  await Promise.all([wrong, quick]);
  assert.deepEqual(order, [{ admin: false, hasPin: true, role: 'studio' }, { ok: false }]);

  assert.deepEqual(await studio.call('security:unlock', { pin: PIN }), { ok: true });
  assert.equal(await outcome(second, 'permissions:save'), 'ok');
  assert.deepEqual(await presenter.call('security:status'), {
    admin: false,
    hasPin: true,
    role: 'presenter',
  });
  assert.equal(await outcome(presenter, 'security:revoke'), answerText('role', 'presenter'));
  assert.equal(await second.call('security:lock'), true);
  assert.equal(await outcome(studio.screen, 'security:clearPin'), answerText('locked'));
});

/** The code with which the studio closed the socket, waited for with the harness's patience. */
async function closeCode(screen) {
  let code;
  screen.closed.then((value) => (code = value));
  return until(() => code, 'the socket to close');
}

/** Stops taking anything from the studio, so that what it sends piles up. */
const pauseReading = (screen) => screen.socket._socket.pause();
const resumeReading = (screen) => screen.socket._socket.resume();

/**
 * Sends requests without waiting and counts their replies, which the studio sends with the id it
 * was given; large ids make large replies.
 */
function flood(screen, count, { method = 'security:status', idBytes = 64 << 10 } = {}) {
  const padding = 'x'.repeat(idBytes);
  if (!screen.flooded) {
    screen.flooded = { sent: 0, answered: 0 };
    screen.socket.on('message', (text) => {
      if (text.subarray(0, 8).toString() === '{"id":"x') screen.flooded.answered++;
    });
  }
  for (let i = 0; i < count; i++) {
    screen.socket.send(JSON.stringify({ id: `${padding}${screen.flooded.sent++}`, m: method }));
  }
}

test('removing a computer closes its sockets with 4401 and runs none of their requests', async (t) => {
  const studio = await startStudio(t);
  const cookie = await studio.pair('presenter', 'Booth');
  const other = await studio.connectAs('producer');
  const [stalled, reading] = [await studio.connect(cookie), await studio.connect(cookie)];
  const { id } = (await studio.call('security:devices')).find(({ name }) => name === 'Booth');

  // Far more than the studio takes in from a screen that reads none of its replies, so the last
  // request is still waiting in the network when the computer is removed.
  pauseReading(stalled);
  flood(stalled, 1200);
  const late = stalled.call('callers:save', { caller: { name: 'Late' } }).catch((error) => error);

  assert.equal(await studio.call('security:revoke', { id }), true);
  resumeReading(stalled);
  assert.equal(await closeCode(reading), 4401);
  assert.equal(await closeCode(stalled), 4401);
  assert.equal((await late).message, 'closed');

  const callers = (await studio.call('callers:list')) ?? [];
  assert.ok(!callers.some(({ name }) => name === 'Late'), JSON.stringify(callers));
  const names = async () => (await studio.call('security:devices')).map(({ name }) => name);
  assert.deepEqual(await names(), ['producer desk']);
  assert.equal(await outcome(other, 'log:days'), 'ok');
  await until(() => studio.document('security')?.devices?.length === 1, 'the list on disk');

  const refused = studio.socket('/ws', cookie);
  const [, response] = await once(refused, 'unexpected-response');
  assert.equal(response.statusCode, 401);
});

test('a screen that stops reading stalls no other screen and does not grow the studio', async (t) => {
  // "app:boot" carries the settings, so each of its replies is large.
  const settings = { padding: 'x'.repeat(100_000) };
  const studio = await startStudio(t, { documents: { settings } });
  const slow = await studio.connectAs('presenter');
  pauseReading(slow);
  // Small requests with large replies: the studio takes them in faster than it could hold on to
  // their replies if it kept reading.
  const boot = { method: 'app:boot', idBytes: 1 };
  flood(slow, 2000, boot);

  const studioEvents = () => studio.screen.events.filter(({ ev }) => ev === 'studio').length;
  const work = async (rounds) => {
    for (let i = 0; i < rounds; i++) {
      await studio.call('permissions:save', { presenter: { stop: i % 2 === 0 } });
      assert.equal(Array.isArray(await studio.call('log:recent')), true);
    }
  };
  await work(50);
  const before = studio.status('VmRSS');
  const eventsBefore = studioEvents();
  flood(slow, 5000, boot);
  await work(200);
  // Each change brings a new snapshot, at most one every 150 ms.
  await until(async () => {
    await work(1);
    return studioEvents() > eventsBefore + 3;
  }, 'new snapshots for the reading screen');
  const grown = studio.status('VmRSS') - before;
  console.log(`VmRSS ${before} KiB, then grew by ${grown} KiB`);
  // A sanitizer's allocator keeps memory of its own for every thread the pool starts and ends.
  const sanitized = /san$/.test(process.env.SOLVANE_PRESET ?? '');
  if (!sanitized) assert.ok(grown < 32 << 10, `the studio grew by ${grown} KiB`);

  // Once it reads again it gets every reply, and the events that were kept for it.
  resumeReading(slow);
  await until(() => slow.flooded.answered === 7000, 'every reply');
  await slow.event('studio');
});

/** Playlists of `count` × 5,000 items: each save sends all of them to every screen. */
function manyPlaylists(count) {
  const items = {};
  for (let p = 0; p < count; p++) {
    const id = `playlist-${p}`;
    const tracks = Array.from({ length: 5000 }, (_, i) => ({
      type: 'track',
      trackId: (0x10000000000000 + p * 5000 + i).toString(16),
    }));
    items[id] = { id, name: `Show ${p}`, updated: 1, items: tracks };
  }
  return { items, recycle: [] };
}

/** Takes what the studio sends no faster than `bytesPerSecond`, as a computer on a slow line. */
function throttle(screen, bytesPerSecond) {
  const raw = screen.socket._socket;
  raw.on('data', (chunk) => {
    raw.pause();
    setTimeout(() => raw.resume(), (1000 * chunk.length) / bytesPerSecond);
  });
}

test('a screen that takes nothing is cut off after 30 s; one on a slow line gets a large boot whole', async (t) => {
  // Every save sends some 9 MB of playlists to each screen; "app:boot" carries the settings too.
  const studio = await startStudio(t, {
    documents: { playlists: manyPlaylists(40), settings: { padding: 'x'.repeat(12 << 20) } },
  });
  const scheduler = await studio.connectAs('scheduler');
  const saves = async (count) => {
    for (let i = 0; i < count; i++) {
      await scheduler.call('playlist:save', { id: 'empty', name: 'Empty', items: [] });
    }
    await until(
      () => studio.screen.events.filter(({ ev }) => ev === 'playlists').length >= count,
      'the events of every save',
    );
    studio.screen.events.length = 0;
  };
  await saves(10);
  const before = studio.status('VmRSS');

  // It never reads, though it goes on talking.
  const deaf = await studio.connectAs('dj', 'Deaf DJ');
  pauseReading(deaf);
  const talking = setInterval(() => deaf.socket.ping(), 500);
  t.after(() => clearInterval(talking));
  const stalled = performance.now();
  await saves(20);
  const grown = studio.status('VmRSS') - before;
  console.log(`20 saves with a screen that reads nothing: the studio grew by ${grown >> 10} MiB`);
  assert.ok(grown < 64 << 10, `the studio grew by ${grown >> 10} MiB`);

  const slow = await studio.connectAs('dj', 'DJ on a slow line');
  throttle(slow, 512 << 10);
  const asked = performance.now();
  const boot = await slow.call('app:boot');
  const seconds = (performance.now() - asked) / 1000;
  console.log(`a boot of ${JSON.stringify(boot).length >> 20} MiB took ${seconds.toFixed(0)} s`);
  assert.equal(boot.settings.padding.length, 12 << 20);

  assert.equal(await closeCode(deaf), 1006);
  console.log(
    `the deaf screen was cut off after ${((performance.now() - stalled) / 1000).toFixed(0)} s`,
  );
  assert.equal(slow.socket.readyState, slow.socket.OPEN);
});

test('unruly frames and parameters get an error or the default, never a crash', async (t) => {
  const studio = await startStudio(t);
  const { screen } = studio;
  const [anonymous, unreadable] = [[], []];
  screen.socket.on('message', (text) => {
    const message = JSON.parse(text);
    if (!('ev' in message) && message.id === null) anonymous.push(message);
    if (['deep', 'cut', 'binary'].includes(message.id)) unreadable.push(message);
  });

  // Unreadable frames get no answer; valid JSON that is not an object is a request without a name.
  screen.socket.send(`${'['.repeat(100_000)}${']'.repeat(100_000)}`);
  screen.socket.send(
    `{"id":"deep","m":"app:boot","p":${'{"a":'.repeat(100_000)}1${'}'.repeat(100_000)}}`,
  );
  screen.socket.send(`{"id":"cut","m":"app:boot","p":${'{"a":'.repeat(100_000)}`);
  screen.socket.send('not json');
  screen.socket.send(Buffer.from('{"id":"binary","m":"app:boot"}'), { binary: true });
  screen.socket.ping();
  for (const frame of ['[1,2]', '42', '"app:boot"', 'null', 'true']) screen.socket.send(frame);
  await until(() => anonymous.length === 5, 'an answer to each request without a name');
  assert.deepEqual(anonymous, Array(5).fill({ e: 'Unknown request ', id: null }));
  const wrongTypes = [null, true, 0, -1, 2.5, 1e308, '', 'x', [], [1], {}, { nested: [{}] }];
  const keys = [
    ...['pin', 'id', 'role', 'label', 'presenter', 'kind', 'date', 'inputs', 'main'],
    ...['on', 'patch', 'cfg', 'preset', 'mic', 'master', 'input', 'channel'],
  ];
  const params = [
    ...wrongTypes,
    ...wrongTypes.map((value) => Object.fromEntries(keys.map((key) => [key, value]))),
    { presenter: Object.fromEntries(['stop', 'carts', 'mixer'].map((k, i) => [k, wrongTypes[i]])) },
  ];
  // Every method that has a handler, but "backup:create", which reads no parameter.
  const methods = [
    ...['app:boot', 'app:closeAllow', 'log:read', 'log:days', 'log:recent'],
    ...['backup:list', 'backup:restore', 'devices:list', 'devices:setOutputs'],
    ...['permissions:get', 'permissions:save', 'presets:save', 'master:set', 'mix:set'],
    ...['strip:add', 'strip:set', 'strip:assign', 'strip:solvane', 'strip:remove', 'talkover:set'],
    ...['security:status', 'security:unlock', 'security:setPin', 'security:clearPin'],
    ...['security:pairCode', 'security:devices', 'security:revoke', 'security:lock'],
  ];
  const answers = await Promise.all(
    methods.flatMap((method) => params.map((p) => outcome(screen, method, p))),
  );
  assert.deepEqual(
    answers.filter((answer) => /^(Unknown request|The request failed)/.test(answer)),
    [],
  );
  assert.equal((await studio.call('security:status')).hasPin, false);
  assert.deepEqual(unreadable, []);

  // A request without parameters and with a text id has its id echoed.
  const reply = new Promise((resolve) =>
    screen.socket.on('message', (text) => {
      const message = JSON.parse(text);
      if (message.id === 'text id') resolve(message);
    }),
  );
  screen.socket.send('{"id":"text id","m":"security:status"}');
  assert.deepEqual(await reply, {
    id: 'text id',
    r: { admin: true, hasPin: false, role: 'studio' },
  });

  // A frame above the limit ends only its own socket.
  const big = await studio.connect();
  big.socket.send(JSON.stringify({ id: 1, m: 'app:boot', p: 'x'.repeat(64 << 20) }));
  assert.ok(await closeCode(big));
  assert.equal(await outcome(screen, 'log:days'), 'ok');

  // A request whose socket ends before its answer still has its effect.
  const leaving = await studio.connect();
  leaving.socket.send(JSON.stringify({ id: 1, m: 'permissions:save', p: { presenter: {} } }));
  leaving.socket.close();
  await until(async () => (await studio.call('permissions:get')).presenter, 'the saved choices');
});

test('the socket admits only a session of this studio, from its own pages', async (t) => {
  const studio = await startStudio(t);
  const host = `127.0.0.1:${studio.port}`;
  const cases = [
    [null, {}, 401],
    ['sv_sess=' + 'f'.repeat(64), {}, 401],
    [studio.cookie, { Origin: 'http://evil.example' }, 403],
    [studio.cookie, { Origin: `http://${host}:1` }, 403],
    [studio.cookie, { Origin: `http://${host}.evil.example` }, 403],
    [studio.cookie, { Origin: `https://${host}` }, 101],
    [studio.cookie, { Origin: `app://${host}` }, 101],
    // No browser sends an origin that is not plain text; such a header is not compared.
    [studio.cookie, { Origin: 'http://\x80evil.example' }, 101],
    [studio.cookie, {}, 101],
  ];
  for (const [cookie, headers, status] of cases) {
    const socket = studio.socket('/ws', cookie, {
      headers: { ...(cookie && { cookie }), ...headers },
    });
    const answer = await Promise.race([
      once(socket, 'open').then(() => 101),
      once(socket, 'unexpected-response').then(([, response]) => response.statusCode),
    ]);
    assert.equal(answer, status, `${cookie} ${JSON.stringify(headers)}`);
    if (answer === 101) socket.close();
  }
  // Without a session the answer is the same whether or not the request asks to upgrade.
  for (const path of ['/ws', '/ws/dj', '/ws/monitor', '/ws/phone']) {
    assert.equal((await fetch(`http://${host}${path}`)).status, 401, path);
  }

  // "hello" comes before "studio", whatever else arrives in between.
  const desk = await studio.connectAs('recorder', 'Rec desk');
  await until(() => desk.events.some(({ ev }) => ev === 'studio'), 'the studio snapshot');
  const names = desk.events.map(({ ev }) => ev);
  assert.ok(names.indexOf('hello') < names.indexOf('studio'), names.join());
  assert.deepEqual(desk.events[names.indexOf('hello')].d, { name: 'Rec desk', role: 'recorder' });
});

/** Whether a socket of the studio opened, or the status and text of its refusal: 0 for none. */
async function upgradeOf(socket) {
  socket.closedWith = new Promise((resolve) => socket.on('close', resolve));
  return Promise.race([
    once(socket, 'open').then(() => ({ status: 101 })),
    once(socket, 'unexpected-response').then(async ([, response]) => {
      let text = '';
      for await (const chunk of response) text += chunk;
      return { status: response.statusCode, text };
    }),
    socket.closedWith.then(() => ({ status: 0 })),
  ]);
}

test('what the sockets of one computer hold unanswered is bounded; only the one that passes closes', async (t) => {
  // "app:boot" carries the settings, so each of its replies takes 4 MiB.
  const studio = await startStudio(t, {
    documents: { settings: { padding: 'x'.repeat(4 << 20) } },
  });
  const other = await studio.connectAs('producer');
  const closedWith = (sockets, code) =>
    Promise.all(sockets.map((socket) => Promise.race([socket.closedWith, false]))).then(
      (codes) => codes.filter((got) => got === code).length,
    );

  // Unfinished messages: eight sockets of 60 MiB each, never finished, is far more than the share
  // of one computer; those that pass it are closed, and what they held is freed.
  const before = studio.status('VmRSS');
  const dj = await studio.pair('dj', 'DJ flood');
  const flood = Array.from({ length: 8 }, () => studio.socket('/ws', dj));
  const part = Buffer.alloc(1 << 20, 'x');
  await Promise.all(
    flood.map(async (socket) => {
      assert.equal((await upgradeOf(socket)).status, 101);
      for (let i = 0; i < 60 && socket.readyState === socket.OPEN; ++i) {
        await new Promise((resolve) => socket.send(part, { fin: false }, resolve));
      }
    }),
  );
  await until(async () => (await closedWith(flood, 1009)) >= 3, 'the sockets that passed');
  const grown = studio.status('VmRSS') - before;
  console.log(`unfinished messages: the studio grew by ${grown >> 10} MiB`);
  assert.ok(grown < 400 << 10, `the studio grew by ${grown >> 10} MiB`);
  assert.equal(await outcome(other, 'log:days'), 'ok');
  assert.equal(await outcome(studio.screen, 'log:days'), 'ok');
  for (const socket of flood) socket.terminate();
  await until(() => studio.status('VmRSS') < before + (64 << 10), 'the messages freed');

  // A request whose parsed form would take more than the share closes its socket before the
  // parse has built it: three bytes of text for each empty object, which takes some hundred.
  const greedy = await studio.connectAs('scheduler', 'Greedy');
  greedy.socket.send(`[${'{},'.repeat(6_000_000)}{}]`);
  assert.equal(await closeCode(greedy), 1009);
  const parsed = studio.status('VmRSS') - before;
  assert.ok(parsed < 400 << 10, `the studio grew by ${parsed >> 10} MiB`);
  assert.equal(await outcome(other, 'log:days'), 'ok');

  // Replies that wait for a screen that stopped reading count too: once they fill the share of
  // their computer, its next replies are an error instead, and its sockets stay.
  const cookie = await studio.pair('presenter', 'Deaf');
  const [deaf, probe] = [await studio.connect(cookie), await studio.connect(cookie)];
  pauseReading(deaf);
  const answers = Array.from({ length: 150 }, () => outcome(deaf, 'app:boot'));
  await until(
    async () => /too large to hold/.test(await outcome(probe, 'app:boot')),
    'a reply refused',
  );
  assert.equal(await outcome(other, 'log:days'), 'ok');
  resumeReading(deaf);
  const refused = (await Promise.all(answers)).filter((answer) => /too large to hold/.test(answer));
  assert.ok(refused.length > 0);
  assert.equal(await outcome(probe, 'app:boot'), 'ok');
});

/** What "/api/socket-room" answers the computer of `cookie`: its JSON, or the status without one. */
async function socketRoom(studio, cookie) {
  const response = await studio.fetch('/api/socket-room', { cookie });
  return response.ok ? response.json() : response.status;
}

test('one computer holds at most 64 sockets of every kind together', async (t) => {
  const studio = await startStudio(t);
  const cookie = await studio.pair('dj', 'DJ desk');
  assert.deepEqual(await socketRoom(studio, cookie), { room: true });
  assert.equal(await socketRoom(studio, null), 401);
  // Upgrades whose connection ends at once give their place back, however far they came.
  await Promise.all(
    Array.from({ length: 100 }, async (_, i) => {
      const { socket, received, ended } = rawConnection(studio.port);
      socket.write(upgradeRequest('/ws', cookie, studio.port));
      if (i % 2) await until(() => received().length, 'the answer');
      socket.destroy();
      await ended;
    }),
  );
  const kinds = ['/ws/monitor', '/ws/dj?kind=mic'];
  const open = [];
  await until(async () => {
    while (open.length < 64) {
      const socket = studio.socket(open.length < 62 ? '/ws' : kinds[open.length - 62], cookie);
      if ((await upgradeOf(socket)).status !== 101) return false;
      open.push(socket);
    }
    return true;
  }, "the computer's 64 sockets");

  for (const target of ['/ws', ...kinds]) {
    const refused = await upgradeOf(studio.socket(target, cookie));
    assert.equal(refused.status, 503, target);
    assert.match(refused.text, /This computer has 64 sockets open/, target);
    // A page, which cannot read the refusal, asks why.
    assert.deepEqual(await socketRoom(studio, cookie), { room: false, reason: refused.text });
  }
  assert.deepEqual(await socketRoom(studio, studio.cookie), { room: true });
  // Another computer, and every socket already open, go on as before.
  const other = await studio.connectAs('dj', 'Second DJ');
  assert.equal(await outcome(other, 'app:boot'), 'ok');
  assert.ok(open.every((socket) => socket.readyState === socket.OPEN));

  open.pop().close();
  await until(
    async () => (await upgradeOf(studio.socket('/ws', cookie))).status === 101,
    'a place given back',
  );
});

/**
 * Asks for 1,000 sockets, 20 at a time, as one computer that keeps those it gets, sends `message`
 * on each and answers none of their closes. Gives the answers, and the most descriptors that the
 * studio held beyond those it held before.
 */
async function askForSockets(t, studio, cookie, message = Buffer.alloc(0)) {
  const descriptors = () => fs.readdirSync(`/proc/${studio.process.pid}/fd`).length;
  const before = descriptors();
  let most = before;
  const answers = [];
  for (let round = 0; round < 50; ++round) {
    const asked = Array.from({ length: 20 }, async () => {
      const { socket, received } = rawConnection(studio.port);
      defer(t, () => socket.destroy());
      socket.write(upgradeRequest('/ws', cookie, studio.port));
      await until(() => received().includes('\r\n\r\n'), 'the answer');
      const answer = received().toString('latin1');
      answer.startsWith('HTTP/1.1 101') ? socket.write(message) : socket.destroy();
      most = Math.max(most, descriptors());
      return answer;
    });
    answers.push(...(await Promise.all(asked)));
  }
  return { answers, more: most - before };
}

test('a computer whose budget is full gets no socket, and holds no descriptor for one', async (t) => {
  const studio = await startStudio(t);
  const cookie = await studio.pair('dj', 'DJ flood');
  // Unfinished messages that leave less of the computer's share free than a socket's first read
  // takes: each takes the power of two above it, from 16 KiB up to its largest message.
  const kiB = 1 << 10;
  const sizes = [40 << 10, 40 << 10, 3 << 10, 1536, 768, 384, 192, 96, 48, 24, 12];
  const flood = await Promise.all(
    sizes.map(async (size) => {
      const socket = studio.socket('/ws', cookie);
      await once(socket, 'open');
      await new Promise((resolve) =>
        socket.send(Buffer.alloc(size * kiB, 'x'), { fin: false }, resolve),
      );
      return socket;
    }),
  );
  const { reason } = await until(async () => {
    const room = await socketRoom(studio, cookie);
    return !room.room && room;
  }, 'the share taken');
  assert.match(reason, /not finished with/);

  const refused = await askForSockets(t, studio, cookie);
  const upgraded = refused.answers.filter((answer) => answer.startsWith('HTTP/1.1 101')).length;
  console.log(`a full share: ${upgraded} of 1000 upgraded; ${refused.more} descriptors more`);
  assert.equal(upgraded, 0);
  assert.ok(
    refused.answers.every((answer) => answer.startsWith('HTTP/1.1 503') && answer.endsWith(reason)),
  );
  // Those still being answered at once, and none besides.
  assert.ok(refused.more < 64, `${refused.more} descriptors more`);

  // With a little more than 1 MiB free, every socket it gets is closed with 1009 for a message
  // larger than that; each keeps its seat while it waits for an answer to its close.
  for (const socket of flood.slice(-7, -1)) socket.terminate();
  await until(async () => (await socketRoom(studio, cookie)).room, 'room for a socket');
  const length = Buffer.alloc(8);
  length.writeBigUInt64BE(BigInt(2 << 20));
  // Masked with zeros: the payload goes as it is.
  const large = Buffer.concat([Buffer.from([0x82, 0xff]), length, Buffer.alloc(4 + (1280 << 10))]);
  const closed = await askForSockets(t, studio, cookie, large);
  const kept = closed.answers.filter((answer) => answer.startsWith('HTTP/1.1 101')).length;
  console.log(
    `sockets closed for their message: ${kept} of 1000 upgraded; ${closed.more} descriptors more`,
  );
  // Its seats, and those still being answered or closed.
  assert.ok(closed.more < 128, `${closed.more} descriptors more`);
});

test('a phone headset whose computer answers nothing, not even pings, is closed', async (t) => {
  const studio = await startStudio(t);
  const cookie = await studio.pair('producer', 'Switched off');
  const headset = rawConnection(studio.port);
  headset.socket.write(upgradeRequest('/ws/phone?line=0', cookie, studio.port));
  await until(() => headset.received().includes('\r\n\r\n'), 'the answer');
  assert.match(headset.received().toString('latin1'), /^HTTP\/1.1 101/);
  let ended = false;
  headset.ended.then(() => (ended = true));
  // A screen of the same computer stays.
  const screen = await studio.connect(cookie);
  await until(() => ended, 'the silent headset to be closed');
  assert.equal(screen.socket.readyState, screen.socket.OPEN);
  assert.equal(await outcome(screen, 'app:boot'), 'ok');
});

/**
 * A started studio under a limit of 300 descriptors, small enough to reach: a quarter of it is
 * kept for files, pipes and the phone, and 225 are places for connections.
 */
async function startLimitedStudio(t) {
  const limited = path.join(tempFolder(t), 'limited');
  fs.writeFileSync(limited, `#!/bin/sh\nexec prlimit --nofile=300:300 -- "${PROGRAM}" "$@"\n`);
  fs.chmodSync(limited, 0o755);
  const studio = await prepareStudio(t);
  studio.program = limited;
  await studio.start();
  return studio;
}

test("idle connections from this computer give way, and the studio's own window gets in", async (t) => {
  // Of the 225 places one network, this computer's loopback too, holds 56 taking nothing.
  const studio = await startLimitedStudio(t);
  const idle = Array.from({ length: 400 }, () => rawConnection(studio.port));
  defer(t, () => idle.forEach(({ socket }) => socket.destroy()));
  await Promise.all(idle.map(({ connected }) => connected));

  const screen = await studio.connect();
  assert.ok(await screen.call('studio:snapshot'));
  const page = await studio.fetch('/pair', { cookie: null });
  assert.equal(page.status, 200);
  let closed = 0;
  idle.forEach(({ ended }) => ended.then(() => ++closed));
  await until(() => closed >= 400 - 56, 'all but their share closed');
});

test("sockets from this computer leave the descriptors kept for the studio's own files", async (t) => {
  const studio = await startLimitedStudio(t);
  const cookies = [];
  for (let i = 0; i < 5; ++i) cookies.push(await studio.pair('scheduler', `Desk ${i}`));

  const outcomes = [];
  for (const cookie of cookies) {
    for (let i = 0; i < 60; ++i)
      upgradeOf(studio.socket('/ws', cookie)).then((o) => outcomes.push(o));
  }
  await until(() => outcomes.length === 300, 'an answer to every socket');
  const upgraded = outcomes.filter(({ status }) => status === 101).length;
  assert.ok(upgraded < 240, `${upgraded} of 300 sockets open`);

  await studio.call('permissions:save', { presenter: { stop: true } });
  await until(() => studio.document('settings')?.permissions?.presenter?.stop === true, 'the save');
  assert.doesNotMatch(studio.fileLog(), /Too many open files/);
});

test('a screen that connects or asks is given the snapshot built for every screen', async (t) => {
  const track = { id: 'a', path: '/nowhere/a.flac', kind: 'music', title: 'A', duration: 1 };
  const studio = await startStudio(t, { documents: { library: { tracks: { a: track } } } });
  await studio.call('rundown:insert', { items: Array(50).fill('a') });
  // A change is in the next answer: one asked while it waits to be built waits for that build.
  assert.equal((await studio.call('studio:snapshot')).rundown.length, 50);
  const built = async () => (await studio.call('server:stats')).studioSnapshots;
  const before = await built();
  for (let i = 0; i < 20; i++) {
    const screen = await studio.connect();
    assert.equal((await screen.event('studio')).rundown.length, 50);
    assert.equal((await screen.call('studio:snapshot')).rundown.length, 50);
    assert.equal((await screen.call('app:boot')).studio.rundown.length, 50);
    screen.socket.terminate();
  }
  // Only a change brings a build, such as the tick's passing on the insert's, never a screen.
  const after = await built();
  assert.ok(after - before < 5, `${after - before} snapshots built for 20 screens`);
});
