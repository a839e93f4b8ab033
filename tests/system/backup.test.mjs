// Backups are copies of the data folder; a restore holds until the next start, whatever the
// running studio goes on saving.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { startStudio } from '../support/studio.mjs';

const presenter = (stop, transport = true) => ({ stop, transport });
const inFolder = (studio, id, name) =>
  JSON.parse(fs.readFileSync(path.join(studio.data, 'backups', id, `${name}.json`), 'utf8'));

test('a restore is what the next start loads', async (t) => {
  const studio = await startStudio(t);
  await studio.call('permissions:save', { presenter: presenter(true) });
  const backup = await studio.call('backup:create');
  await studio.call('permissions:save', { presenter: presenter(false) });

  const restored = await studio.call('backup:restore', { id: backup });
  assert.equal(restored.restored, backup);
  assert.match(restored.safetyBackup, /^\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d_before-restore$/);
  const toast = await studio.screen.event('toast', (d) => d.kind === 'ok');
  assert.equal(toast.msg, 'Backup restored — restart Solvane to load everything');

  // What the running studio changes now stays in memory, and a backup takes the files.
  await studio.call('permissions:save', { presenter: presenter(false, false) });
  await studio.pair('presenter');
  const after = await studio.call('backup:create');
  assert.equal(inFolder(studio, after, 'settings').permissions.presenter.stop, true);

  // A second restore puts back the state from before the first.
  await studio.call('backup:restore', { id: restored.safetyBackup });
  const security = studio.document('security');
  await studio.stop();
  assert.deepEqual(studio.document('security'), security, 'the shutdown saved no paired computer');
  await studio.start();
  const loaded = (await studio.call('permissions:get')).presenter;
  assert.deepEqual([loaded.stop, loaded.transport], [false, true]);
  assert.equal(
    inFolder(studio, restored.safetyBackup, 'settings').permissions.presenter.stop,
    false,
  );
});

test('only a folder of documents restores, and what does not read is named', async (t) => {
  const studio = await startStudio(t);
  const backups = path.join(studio.data, 'backups');
  fs.mkdirSync(path.join(backups, '_archive'));
  fs.mkdirSync(path.join(backups, '2026-01-01T00-00-00_manual'));
  fs.writeFileSync(path.join(backups, '2026-01-01T00-00-00_manual', 'vault.json'), '{}');
  const listed = async () => (await studio.call('backup:list')).map(({ id }) => id);
  assert.ok((await listed()).includes('2026-01-01T00-00-00_manual'));
  assert.ok(!(await listed()).includes('_archive'));

  for (const id of ['_archive', '2026-01-01T00-00-00_manual', 'missing']) {
    await assert.rejects(studio.call('backup:restore', { id }), { message: 'Backup not found' });
  }
  await assert.rejects(studio.call('backup:restore', { id: '../x' }), {
    message: 'Invalid backup id',
  });
  assert.ok(!(await listed()).some((id) => id.endsWith('_before-restore')), 'no safety backup');

  await studio.call('permissions:save', { presenter: presenter(true) });
  const backup = await studio.call('backup:create');
  fs.writeFileSync(path.join(backups, backup, 'carts.json'), '{"banks":');
  await studio.call('backup:restore', { id: backup });
  const warning = await studio.screen.event('toast', (d) => d.kind === 'warn');
  assert.match(warning.msg, /carts\.json/);
  assert.equal(studio.document('settings').permissions.presenter.stop, true);
});
