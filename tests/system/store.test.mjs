// The documents survive a crash at any moment: each file holds its old or its new content.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { DOCUMENTS } from '../support/faults.mjs';
import { prepareStudio, until } from '../support/studio.mjs';

const PERMISSIONS = [
  'transport',
  'replay',
  'reorder',
  'stop',
  'carts',
  'ads',
  'mixer',
  'automation',
  'record',
  'phones',
];
const CRASHES = 12;

/** A distinct set of presenter permissions for each number. */
const choicesFor = (n) =>
  Object.fromEntries(PERMISSIONS.map((key, bit) => [key, Boolean((n >> bit) & 1)]));
const canonical = (object) =>
  object && JSON.stringify(Object.fromEntries(Object.entries(object).sort()));

test('a crash while documents are written leaves each one whole', async (t) => {
  // Large enough that a crash often lands inside its write.
  const archive = {
    items: Array.from({ length: 40_000 }, (_, i) => ({ id: i, note: 'x'.repeat(40) })),
  };
  const studio = await prepareStudio(t, { documents: { callarchive: archive } });
  const sent = [undefined];
  let next = 1;
  for (let crash = 0; crash < CRASHES; crash++) {
    await studio.start();
    const stopAt = performance.now() + 50 + Math.random() * 400;
    while (performance.now() < stopAt) {
      const presenter = choicesFor(next++ % 1024);
      sent.push(canonical(presenter));
      // Every document is written for a backup, the large one included; it runs on meanwhile.
      if (next % 8 === 0) studio.call('backup:create').catch(() => {});
      await studio.call('permissions:save', { presenter });
    }
    await studio.stop('SIGKILL');

    for (const name of DOCUMENTS) {
      const file = path.join(studio.data, `${name}.json`);
      if (!fs.existsSync(file)) continue;
      const document = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.equal(typeof document, 'object', name);
      if (name === 'callarchive') assert.deepEqual(document, archive);
      if (name === 'settings') {
        const presenter = canonical(document.permissions?.presenter);
        assert.ok(sent.includes(presenter), `${name} after crash ${crash}`);
      }
    }
  }
  assert.ok(fs.existsSync(path.join(studio.data, 'settings.json')), 'the settings were written');
});

test('a start completes the settings and loads a damaged document from its .bak copy', async (t) => {
  const studio = await prepareStudio(t, {
    documents: { settings: { crossfade: { seconds: 5 }, normalize: null, rds: { enabled: true } } },
  });
  const jingles = { banks: [{ name: 'Jingles' }] };
  fs.writeFileSync(path.join(studio.data, 'carts.json'), '{"banks":[');
  fs.writeFileSync(path.join(studio.data, 'carts.json.bak'), JSON.stringify(jingles));
  // The studio writes only objects: anything else is damage as well.
  const lists = { items: { a: { name: 'Morning' } }, recycle: [] };
  fs.writeFileSync(path.join(studio.data, 'playlists.json'), '[]');
  fs.writeFileSync(path.join(studio.data, 'playlists.json.bak'), JSON.stringify(lists));
  await studio.start();

  // The completed settings reach the file with the first flush.
  const settings = await until(() => {
    const stored = studio.document('settings');
    return stored.stationName && stored;
  });
  assert.deepEqual(Object.keys(settings), [
    'analyzeLoudness',
    'autoDj',
    'autoResume',
    'crossfade',
    'devices',
    'dj',
    'ffmpegPath',
    'language',
    'masterPreset',
    'normalize',
    'rds',
    'stationName',
    'tagline',
    'ui',
  ]);
  assert.deepEqual(settings.crossfade, {
    fadeInNext: false,
    jingleOverlap: 0.4,
    seconds: 5,
    stopFade: 1.5,
  });
  assert.equal(settings.normalize, null);
  assert.equal(settings.language, 'en');
  assert.equal(settings.masterPreset, 'Kestrava Solid Broadcast');

  const copies = fs.readdirSync(studio.data).filter((name) => /^carts\.corrupt-\d{14}$/.test(name));
  assert.equal(copies.length, 1);
  assert.equal(fs.readFileSync(path.join(studio.data, copies[0]), 'utf8'), '{"banks":[');
  assert.match(studio.fileLog(), /\[WARN\] carts: main file unreadable, recovered from \.bak/);
  assert.match(studio.fileLog(), /\[WARN\] playlists: main file unreadable, recovered from \.bak/);
  // The shutdown writes every document: the damaged main file gives way, the good copy stays.
  await studio.stop();
  assert.deepEqual(studio.document('carts'), jingles);
  assert.deepEqual(studio.document('playlists'), lists);
  assert.ok(fs.readdirSync(studio.data).some((name) => /^playlists\.corrupt-\d{14}$/.test(name)));
  assert.equal(
    fs.readFileSync(path.join(studio.data, 'carts.json.bak'), 'utf8'),
    JSON.stringify(jingles),
  );
});
