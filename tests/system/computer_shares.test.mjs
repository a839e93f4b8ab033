// What the paired computers' answers hold comes from one share of them all: a computer that reads
// nothing leaves the others no more than that share, though their own have room.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { largeSchedule } from '../support/schedules.mjs';
import { pairedComputers, prepareStudio, until } from '../support/studio.mjs';

const DAY = '2024-03-08';
const DAY_MS = 86_400_000;

/** A day of one-second items in the as-run log, as a rundown of jingles makes: some 22 MB. */
function asRunDay(studio) {
  const entry = (s) =>
    JSON.stringify({
      ...{ t: Date.parse(`${DAY}T00:00:00Z`) + s * 1000, code: `M${s}`, kind: 'music' },
      ...{ artist: `Artist ${s % 500}`, title: `A one-second track number ${s}`, status: 'aired' },
      ...{ category: 'Pop', durationSec: 1.5, playedSec: 1.5, source: 'auto', trackId: `t${s}` },
    });
  const folder = path.join(studio.data, 'logs', 'asrun');
  fs.mkdirSync(folder, { recursive: true });
  const day = Array.from({ length: 86_400 }, (_, s) => entry(s)).join('\n');
  fs.writeFileSync(path.join(folder, `${DAY}.jsonl`), day);
}

test("a computer that reads nothing leaves the others only the paired computers' share", async (t) => {
  const [first, second] = ['one', 'two'].map((name) => {
    const paired = pairedComputers(['scheduler']);
    paired.devices[0].id = `scheduler-${name}`;
    return paired;
  });
  const studio = await prepareStudio(t, {
    documents: {
      security: { devices: [...first.devices, ...second.devices] },
      // A month of it is some 45,000 rows: a reply whose room is most of a computer's share.
      schedule: largeSchedule(1500),
    },
    env: { TZ: 'UTC' },
  });
  asRunDay(studio);
  await studio.start();
  const from = Date.now();
  const month = { from, to: from + 30 * DAY_MS };
  const other = await studio.connect(second.cookies.scheduler);
  const range = () =>
    other.call('schedule:range', month).then(
      (rows) => `${rows.length} rows`,
      (error) => error.message,
    );
  assert.match(await range(), /^\d{5} rows$/, 'alone, it fits');

  const deaf = studio.socket('/ws', first.cookies.scheduler, { maxPayload: 2 ** 31 });
  await once(deaf, 'open');
  deaf._socket.pause();
  // One more day that the first computer never reads each time the second is still answered: its
  // own share stops it at a few, which hold more than the paired computers' share leaves.
  for (let id = 0; ; ++id) {
    deaf.send(JSON.stringify({ id, m: 'log:read', p: { kind: 'asrun', date: DAY } }));
    const answer = await range();
    if (/ask again/.test(answer)) break;
    assert.ok(id < 12, `still ${answer} beside ${id + 1} days that another computer never read`);
  }
  // Its room comes back once the first computer's unread answers are let go.
  deaf.terminate();
  await until(async () => /^\d{5} rows$/.test(await range()), 'the month answered again');
});
