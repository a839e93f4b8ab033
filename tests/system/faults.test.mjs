// The station under faults it cannot prevent: a full or read-only data folder, a media folder that
// goes, the wall clock stepped, crashes. It plays on, says what went wrong and loses no document.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  CrashedStation,
  documentsRead,
  fillUp,
  playsOn,
  remount,
  smallFileSystem,
} from '../support/faults.mjs';
import { toneTracks } from '../support/audio.mjs';
import { Studio, defer, freePort, tempFolder, until } from '../support/studio.mjs';

const FAKETIME = '/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1';
const settings = { autoDj: { enabled: false }, normalize: { on: false } };

/** A studio whose data folder is `data`, with a library of tones in a folder of its own. */
async function stationIn(t, data, { media = tempFolder(t), songs = { a: 60, b: 60 }, env } = {}) {
  const tracks = await toneTracks(media, songs);
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks }));
  fs.writeFileSync(path.join(data, 'settings.json'), JSON.stringify(settings));
  const studio = new Studio(t, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: tempFolder(t), ...env },
  });
  // Through `defer`, so that it stops before its folders are removed.
  defer(t, () => studio.stop());
  return studio;
}

async function onAir(studio, items) {
  await studio.call('rundown:insert', { items });
  await studio.call('deck:next');
  await playsOn(studio.screen);
}

const saved = (studio, name) => studio.document(name);
const presenterOf = (studio) => saved(studio, 'settings')?.permissions?.presenter;

const failedSaving = (d) =>
  d.kind === 'error' &&
  /^Cannot save \w+: .+ — changes are kept and saving is retried$/.test(d.msg);
const savedAgain = (d) => d.msg === 'All changes saved again';

test('a full data folder: the station plays on, says so, and saves once it can', async (t) => {
  const data = smallFileSystem(t, 16);
  if (!data) return t.skip('cannot mount a file system here');
  const studio = await stationIn(t, data);
  await studio.start();
  await onAir(studio, ['a', 'b']);
  await studio.call('permissions:save', { presenter: { transport: true } });
  await until(() => presenterOf(studio)?.transport === true, 'the first change on the disk');
  const before = fs.readFileSync(path.join(data, 'settings.json'), 'utf8');

  const free = fillUp(data);
  await studio.call('permissions:save', { presenter: { transport: false } });
  await studio.screen.event('toast', failedSaving);
  await playsOn(studio.screen, 2);
  assert.equal(fs.readFileSync(path.join(data, 'settings.json'), 'utf8'), before);

  free();
  await until(() => presenterOf(studio)?.transport === false, 'the change on the disk');
  await studio.screen.event('toast', savedAgain);
  await studio.restart('SIGKILL');
  documentsRead(data);
  assert.equal(presenterOf(studio).transport, false);
});

test('a read-only data folder: the studio starts, plays, says so, and saves once it can', async (t) => {
  const data = smallFileSystem(t, 16);
  if (!data) return t.skip('cannot mount a file system here');
  const studio = await stationIn(t, data);
  fs.writeFileSync(path.join(data, 'carts.json'), JSON.stringify({ banks: [{ name: 'Kept' }] }));
  const files = () =>
    Object.fromEntries(
      fs.readdirSync(data).map((f) => [f, fs.readFileSync(path.join(data, f), 'utf8')]),
    );
  const before = files();
  remount(data, 'ro');
  await studio.start();
  // Said before any screen was there to see it.
  const said = (e) => e.level === 'error' && failedSaving({ ...e, kind: 'error' });
  await until(async () => (await studio.call('log:recent')).some(said), 'the warning');
  await onAir(studio, ['a', 'b']);
  await studio.call('permissions:save', { presenter: { transport: true } });
  await playsOn(studio.screen, 2);
  assert.deepEqual(files(), before);

  remount(data, 'rw');
  await until(() => presenterOf(studio)?.transport === true, 'the change on the disk');
  await studio.screen.event('toast', savedAgain);
  await studio.restart('SIGKILL');
  documentsRead(data);
  assert.deepEqual(studio.document('carts').banks, [{ name: 'Kept' }]);
});

test('a media folder that goes while its tracks play and wait: the station plays on', async (t) => {
  const gone = tempFolder(t);
  const data = tempFolder(t);
  const studio = await stationIn(t, data, { media: gone, songs: { a: 6, b: 6, x: 6 } });
  const library = JSON.parse(fs.readFileSync(path.join(data, 'library.json'), 'utf8'));
  Object.assign(library.tracks, await toneTracks(tempFolder(t), { c: 60 }));
  fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify(library));
  await studio.start();
  await onAir(studio, ['a', 'b', 'x']);
  await studio.call('autodj:set', { enabled: true });

  fs.rmSync(gone, { recursive: true });
  // A file already opened plays to its end; the next one is gone.
  const toast = await studio.screen.event('toast', (d) => d.kind === 'error');
  assert.match(toast.msg, /^File of "Title [bx]" not found — skipped and marked missing$/);
  // The Auto-DJ finds the one track left, and does not fill the rundown with the missing ones.
  const snapshot = await studio.screen.snapshot(
    (s) => s.current !== null && s.decks[s.current]?.trackId === 'c',
  );
  assert.ok(snapshot.rundown.length <= 6, `${snapshot.rundown.length} items in the rundown`);
  await playsOn(studio.screen, 2);
  assert.ok(snapshot.rundown.length <= 6, `${snapshot.rundown.length} items in the rundown`);
});

test('the wall clock stepped an hour either way: the programme and the saving go on', async (t) => {
  if (!fs.existsSync(FAKETIME)) return t.skip('libfaketime is not installed');
  const offset = path.join(tempFolder(t), 'offset');
  fs.writeFileSync(offset, '+0');
  const data = tempFolder(t);
  const env = {
    LD_PRELOAD: FAKETIME,
    FAKETIME_TIMESTAMP_FILE: offset,
    FAKETIME_NO_CACHE: '1',
    DONT_FAKE_MONOTONIC: '1',
  };
  const studio = await stationIn(t, data, { songs: { a: 120, b: 60 }, env });
  await studio.start();
  await onAir(studio, ['a']);
  const uidOnAir = (await studio.screen.snapshot()).rundown[0].uid;

  for (const [step, presenter] of [
    ['+3600', { transport: true }],
    ['-3600', { transport: false }],
  ]) {
    fs.writeFileSync(offset, step);
    await studio.call('permissions:save', { presenter });
    await studio.call('rundown:insert', { items: ['b'] });
    await playsOn(studio.screen, 2);
    const snapshot = await studio.screen.snapshot();
    assert.equal(snapshot.rundown.find((i) => i.state === 'playing')?.uid, uidOnAir, step);
    const queued = snapshot.rundown.filter((i) => i.trackId === 'b').length;
    await until(() => presenterOf(studio)?.transport === presenter.transport, `settings ${step}`);
    await until(
      () => saved(studio, 'session')?.rundown?.filter((i) => i.trackId === 'b').length === queued,
      `the rundown saved at ${step}`,
    );
  }
  await studio.restart('SIGKILL');
  documentsRead(data);
  await playsOn(studio.screen, 1);
});

test('crashes at random moments lose no document and no recording', async (t) => {
  const studio = await stationIn(t, tempFolder(t), { songs: {} });
  fs.rmSync(path.join(studio.data, 'library.json'));
  const station = new CrashedStation(studio, tempFolder(t));
  await station.prepare();
  for (let round = 0; round < 6; round++) await station.round();
  await studio.start();
  await playsOn(studio.screen, 1);
  t.diagnostic(JSON.stringify(station.figures));
});
