// What a request may store is bounded: a text longer than any real one, or a document grown past
// its bound, is refused with "Too large to store" and changes nothing, in memory or on the disk.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { pairedComputers, prepareStudio, until } from '../support/studio.mjs';

const TOO_LARGE = /Too large to store/;
const MiB = 2 ** 20;

/** Once a later write has reached the disk, every earlier one has too. */
async function flushed(studio, screen) {
  const { id } = await screen.call('playlist:save', { name: 'Marker' });
  await until(() => studio.document('playlists')?.items?.[id], 'the marker playlist on the disk');
}

const settingsText = (studio) => fs.readFileSync(path.join(studio.data, 'settings.json'), 'utf8');

test('a paired computer cannot store a text longer than any real one', async (t) => {
  const { devices, cookies } = pairedComputers(['scheduler', 'dj']);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  await studio.start();
  const scheduler = await studio.connect(cookies.scheduler);

  const long = 'x'.repeat(MiB);
  const attempts = [
    ['playlist:save', { name: 'Big', items: [{ type: 'track', trackId: long }] }],
    ['playlist:save', { name: 'Big', items: [{ type: 'note', [long]: true }] }],
    ['schedule:upsert', { name: 'Show', notes: long }],
    ['ads:saveClient', { client: { name: 'Client', notes: long } }],
  ];
  for (const [method, params] of attempts) {
    await assert.rejects(scheduler.call(method, params), TOO_LARGE, method);
  }
  // A real one, as long as a path can be, is stored.
  const real = 'y'.repeat(4096);
  const kept = await scheduler.call('playlist:save', { name: 'Real', items: [{ text: real }] });
  await flushed(studio, scheduler);

  const stored = studio.document('playlists');
  assert.equal(stored.items[kept.id].items[0].text, real);
  assert.ok(fs.statSync(path.join(studio.data, 'playlists.json')).size < 64 * 1024);
  const dj = await studio.connect(cookies.dj);
  const boot = await dj.call('app:boot');
  assert.deepEqual(Object.keys(boot.playlists).sort(), Object.keys(stored.items).sort());
  assert.deepEqual(boot.schedule, []);
  assert.deepEqual((await scheduler.call('ads:get')).clients, []);
});

test('a document at its bound takes no more, and its module stays as it was', async (t) => {
  // The settings just under their bound of 16 MiB, with one strip.
  const settings = {
    micStrips: [{ id: 'host', name: 'Host' }],
    ui: { note: 'z'.repeat(16 * MiB - 2000) },
  };
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  await flushed(studio, studio.screen);
  const before = settingsText(studio);

  await assert.rejects(studio.call('strip:add', { name: 'Guest' }), TOO_LARGE);
  const { strips } = await studio.call('studio:snapshot');
  assert.deepEqual(
    strips.map((strip) => strip.name),
    ['Host'],
  );
  await flushed(studio, studio.screen);
  assert.equal(settingsText(studio), before, 'nothing written');

  // Smaller is always taken, past the bound or not.
  await studio.call('strip:remove', { id: 'host' });
  await until(() => studio.document('settings').micStrips.length === 0, 'the strip removed');
});

test("a playlist item keeps of its texts what real use needs, as the rundown's do", async (t) => {
  const { devices, cookies } = pairedComputers(['producer']);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  await studio.start();
  const producer = await studio.connect(cookies.producer);
  // Each a text a request may carry, 5,000 of them in one playlist.
  const long = 'x'.repeat(2400);
  const items = Array.from({ length: 5000 }, () => ({
    type: 'note',
    trackId: long,
    category: long,
    text: 'n'.repeat(6000),
  }));
  const kept = await producer.call('playlist:save', { name: 'Long', items });
  await flushed(studio, producer);

  const [item] = studio.document('playlists').items[kept.id].items;
  assert.deepEqual([item.trackId.length, item.category.length, item.text.length], [200, 80, 4096]);
  assert.deepEqual(kept.items[0], item, 'the reply is what was stored');
  assert.ok(fs.statSync(path.join(studio.data, 'playlists.json')).size < 32 * MiB);
});
