// The event log, toasts and the as-run log through the running studio.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { prepareStudio, startStudio } from '../support/studio.mjs';

/** The studio keeps its day files by local date; in UTC that is the ISO date. */
const env = { TZ: 'UTC' };
const dayOf = (t) => new Date(t).toISOString().slice(0, 10);

const dayFile = (studio, kind, day) => path.join(studio.data, 'logs', kind, `${day}.jsonl`);

function writeDay(studio, kind, day, bytes) {
  fs.mkdirSync(path.dirname(dayFile(studio, kind, day)), { recursive: true });
  fs.writeFileSync(dayFile(studio, kind, day), bytes);
}

test('a toast reaches every screen and the day file of the event log', async (t) => {
  const studio = await startStudio(t, { env });
  const other = await studio.connect();
  const message = 'Backup restored — restart Solvane to load everything';

  await studio.call('backup:restore', { id: await studio.call('backup:create') });

  for (const screen of [studio.screen, other]) {
    assert.deepEqual(await screen.event('toast', (d) => d.msg === message), {
      kind: 'ok',
      msg: message,
    });
  }
  const entry = (await studio.call('log:recent')).find((e) => e.msg === message);
  assert.equal(entry.area, 'studio');
  assert.equal(entry.level, 'info');
  const lines = fs.readFileSync(dayFile(studio, 'system', dayOf(entry.t)), 'utf8').split('\n');
  assert.ok(lines.includes(JSON.stringify(entry)), 'one line of sorted, compact JSON');
  assert.match(studio.fileLog(), new RegExp(`\\[studio\\] ${message}`));
});

test('damaged day files still give their good lines and take new ones', async (t) => {
  const studio = await prepareStudio(t, { env });
  const good = (msg) => `${JSON.stringify({ msg })}\n`;
  writeDay(
    studio,
    'asrun',
    '2025-03-01',
    Buffer.concat([
      Buffer.from(good('first')),
      Buffer.from('{"msg":"caf'),
      Buffer.from([0xc3]),
      Buffer.from('\n{"msg":"'),
      Buffer.from([0xff]),
      Buffer.from('"}\n{"msg":"second"}\r\n\n{"msg":'),
    ]),
  );
  writeDay(studio, 'system', '2025-03-01', good('system day'));
  // The start is logged today, or tomorrow if midnight comes first: both end inside a line.
  const today = Date.now();
  for (const day of [dayOf(today), dayOf(today + 86_400_000)]) {
    writeDay(studio, 'system', day, '{"area":"app","msg":"cut sho');
  }
  await studio.start();

  const read = (params) => studio.call('log:read', params);
  const messages = async (params) => (await read(params)).map((e) => e.msg);
  assert.deepEqual(await messages({ kind: 'asrun', date: '2025-03-01' }), ['first', 'second']);
  assert.deepEqual(await messages({ kind: 'system', date: '2025-03-01' }), ['system day']);
  // Only the exact name picks the event log; anything else is the as-run log.
  for (const kind of ['SYSTEM', 5, null, undefined]) {
    assert.deepEqual(await messages({ kind, date: '2025-03-01' }), ['first', 'second']);
  }
  // A date that is not ten digits and hyphens reads today, when nothing has aired.
  for (const date of [20250301, '2025/03/01', '2025-3-1']) {
    assert.deepEqual(await read({ kind: 'asrun', date }), []);
  }
  assert.deepEqual(await studio.call('log:days', { kind: 'asrun' }), ['2025-03-01']);

  const start = (await studio.call('log:recent')).find((e) => e.area === 'app');
  assert.match(start.msg, /^Kestrava Solvane 2\.7\.4 started · FFmpeg: (found|NOT FOUND) · data: /);
  assert.ok(start.msg.endsWith(studio.data), start.msg);
  // Named after the port, so that two studios on one computer keep apart, and private.
  const temp = fs.statSync(path.join(studio.env.TMPDIR, `kestrava-solvane-${studio.port}`));
  assert.equal(temp.mode & 0o777, 0o700);
  const startDay = await read({ kind: 'system', date: dayOf(start.t) });
  assert.deepEqual(
    startDay.filter((e) => e.area === 'app'),
    [start],
    'not glued to the cut line',
  );
});

test("log reads that a screen never takes are made within its computer's room", async (t) => {
  const studio = await startStudio(t, { env });
  const day = '2024-03-08';
  // A day of one-second items, as a rundown of jingles makes: some 25 MB.
  const entry = (s) =>
    JSON.stringify({
      ...{ t: Date.parse(`${day}T00:00:00Z`) + s * 1000, code: `M${s}`, kind: 'music' },
      ...{ artist: `Artist ${s % 500}`, title: `A one-second track number ${s}`, status: 'aired' },
      ...{ category: 'Pop', durationSec: 1.5, playedSec: 1.5, source: 'auto', trackId: `t${s}` },
    });
  writeDay(studio, 'asrun', day, Array.from({ length: 86_400 }, (_, s) => entry(s)).join('\n'));
  const before = studio.status('VmRSS');
  let peak = before;
  const sampling = setInterval(() => (peak = Math.max(peak, studio.status('VmRSS'))), 20);
  t.after(() => clearInterval(sampling));

  const deaf = studio.socket('/ws', studio.cookie, { maxPayload: 2 ** 31 });
  await once(deaf, 'open');
  deaf._socket.pause();
  for (let id = 0; id < 40; ++id) {
    deaf.send(JSON.stringify({ id, m: 'log:read', p: { kind: 'asrun', date: day } }));
  }
  // Its computer's requests take their turns in order: this one's comes after the others'.
  const last = await studio.call('log:read', { kind: 'asrun', date: day }).then(
    (entries) => `${entries.length} entries`,
    (error) => error.message,
  );
  clearInterval(sampling);
  assert.match(last, /^86400 entries$|ask again/);
  const grown = (peak - before) >> 10;
  assert.ok(grown < 500, `the studio grew by ${grown} MiB`);
});
