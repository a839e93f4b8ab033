// Station settings and studio profiles through the real program: what is stored, and that loading
// a profile changes the running mixer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startStudio, until } from '../support/studio.mjs';

const settingsNow = async (studio) => (await studio.call('app:boot')).settings;

test('settings are stored as sent, and the dead-air watch gets complete, bounded values', async (t) => {
  const studio = await startStudio(t);
  await studio.call('settings:save', { stationName: 'Night FM', website: null, ffmpegPath: '' });
  await studio.call('settings:saveUser', { crossfade: 5, language: null, ui: { theme: 'x' } });
  const settings = await settingsNow(studio);
  assert.equal(settings.stationName, 'Night FM');
  assert.equal(settings.ffmpegPath, '');
  assert.equal(settings.crossfade, 5);
  assert.equal(settings.language, 'en', 'a null leaves the setting');
  assert.deepEqual(settings.ui, { theme: 'x' });

  // Auto-DJ switched off elsewhere stays off when a screen saves its rotation without the flag.
  assert.equal(await studio.call('autodj:set', { enabled: false }), true);
  const rotation = [{ category: 'Rock' }];
  for (const [autoDj, stored] of [
    [{ rotation }, { enabled: false, rotation }],
    [
      { enabled: true, rotation: [] },
      { enabled: true, rotation: [] },
    ],
  ]) {
    await studio.call('settings:saveUser', { autoDj });
    assert.deepEqual((await settingsNow(studio)).autoDj, stored, JSON.stringify(autoDj));
  }

  const defaults = { action: 'autodj', enabled: true, seconds: 20, thresholdDb: -45 };
  const cases = [
    [undefined, defaults],
    [
      { thresholdDb: -90, seconds: 2 },
      { ...defaults, thresholdDb: -70, seconds: 5 },
    ],
    [
      { thresholdDb: -10.5, seconds: 700 },
      { ...defaults, thresholdDb: -20, seconds: 600 },
    ],
    [{ seconds: 12.5, thresholdDb: '-30' }, defaults],
    [{ seconds: -3, enabled: 0 }, defaults],
    [{ action: 'ALARM' }, defaults],
    [
      { action: 'alarm', enabled: false, thresholdDb: -33.5 },
      { ...defaults, action: 'alarm', enabled: false, thresholdDb: -33.5 },
    ],
  ];
  for (const [silence, stored] of cases) {
    assert.deepEqual(await studio.call('settings:safety', { silence }), { silence: stored });
    assert.deepEqual((await settingsNow(studio)).silence, stored, JSON.stringify(silence));
  }

  await studio.call('security:setPin', { pin: '1357' });
  await studio.call('security:lock');
  for (const method of ['settings:save', 'settings:safety']) {
    await assert.rejects(studio.call(method, { stationName: 'Locked out' }), {
      message: 'LOCKED: Admin PIN required',
    });
  }
  assert.equal((await settingsNow(studio)).stationName, 'Night FM');
});

test('a loaded profile replaces the strips, mix, master and devices of the running mixer', async (t) => {
  const studio = await startStudio(t);
  const before = await studio.call('strip:add', { name: 'Host', input: 'mic:1' });

  await assert.rejects(studio.call('profiles:save', { name: '   ' }), {
    message: 'Name the profile',
  });
  const long = 'L'.repeat(70);
  const saved = await studio.call('profiles:save', { name: long });
  assert.equal(saved.name, 'L'.repeat(60));
  assert.deepEqual(
    saved.data.micStrips.map(({ id }) => id),
    [before.id],
  );

  const profile = {
    name: 'Stored elsewhere',
    saved: 1,
    data: {
      crossfade: { seconds: 7 },
      micStrips: [
        { id: 'guest', name: 'Guest', input: 'mic:4' },
        { id: 'bad', name: 'Bad', trim: 'loud' },
      ],
      mix: { music: -7, monitor: { mainRole: 'program' } },
      master: { limiter: { ceiling: -2 } },
      devices: { cue: 'Desk headphones' },
    },
  };
  assert.equal(await studio.call('profiles:import', { profile, name: 'Evening' }), true);
  assert.equal(await studio.call('profiles:import', { profile: { ...profile, name: 'A' } }), true);
  await assert.rejects(studio.call('profiles:import', { profile: { data: [] } }), {
    message: 'Not a Solvane profile file',
  });
  assert.deepEqual(
    (await studio.call('profiles:list')).map(({ name }) => name),
    ['Evening', 'Imported', 'L'.repeat(60)],
    'each is listed by the name that loads it',
  );
  assert.equal(await studio.call('profiles:export', { name: 'nobody' }), null);

  const backups = () => fs.readdirSync(path.join(studio.data, 'backups'), { recursive: true });
  await assert.rejects(studio.call('profiles:load', { name: 'nobody' }), {
    message: 'Profile not found',
  });
  const backupsBefore = fs.existsSync(path.join(studio.data, 'backups')) ? backups().length : 0;

  assert.equal(await studio.call('profiles:load', { name: 'Evening' }), true);
  assert.ok(backups().length > backupsBefore, 'a backup comes first');
  const loaded = await studio.call('studio:snapshot');
  assert.deepEqual(
    loaded.strips.map(({ id, name, input }) => [id, name, input]),
    [['guest', 'Guest', 'mic:4']],
  );
  assert.deepEqual(loaded.mics, [{ slot: 4, input: 'mic:4', connected: false, who: '' }]);
  assert.equal(loaded.mix.music, -7);
  assert.equal(loaded.mix.monitor.mainRole, 'program');
  assert.equal(loaded.cueHeard, false, 'no cue device and the main output is the programme');
  assert.equal(loaded.master.limiter.ceiling, -2);
  assert.equal(loaded.devices.cue, 'Desk headphones');
  await until(
    () => studio.document('settings')?.devices?.cue === 'Desk headphones',
    'devices stored',
  );
  assert.deepEqual((await settingsNow(studio)).crossfade, { seconds: 7 });
  await until(() => studio.document('settings')?.micStrips?.[0]?.id === 'guest', 'strips stored');

  // Back to the first set-up, by the name it was listed under.
  assert.equal(await studio.call('profiles:load', { name: 'L'.repeat(60) }), true);
  const restored = await studio.call('studio:snapshot');
  assert.deepEqual(
    restored.strips.map(({ id }) => id),
    [before.id],
  );
  assert.equal(restored.mix.music, 0);
  assert.equal(restored.master.limiter.ceiling, saved.data.master?.limiter?.ceiling ?? -1);
});
