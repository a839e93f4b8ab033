// What the fault tests share: a station on air, a data folder on a file system of its own, and the
// checks that nothing was lost.
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { toneTracks } from './audio.mjs';
import { defer, tempFolder, until } from './studio.mjs';

export const DOCUMENTS = [
  'settings',
  'library',
  'playlists',
  'carts',
  'schedule',
  'outputs',
  'session',
  'presets',
  'security',
  'profiles',
  'remotes',
  'server',
  'ads',
  'recordings',
  'producer',
  'phones',
  'callarchive',
];

/** A folder on a small file system of its own, or null where this machine cannot mount one. */
export function smallFileSystem(t, megabytes) {
  const folder = tempFolder(t);
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${megabytes}m,mode=0700`, 'tmpfs', folder], {
      stdio: 'ignore',
    });
  } catch {
    return null;
  }
  // Taken down before the folder is removed: cleanups run last first.
  defer(t, () => execFileSync('umount', ['-l', folder], { stdio: 'ignore' }));
  return folder;
}

export function remount(folder, mode) {
  execFileSync('mount', ['-o', `remount,${mode}`, folder], { stdio: 'ignore' });
}

/** Fills the file system of `folder` to the last byte; the returned function frees it again. */
export function fillUp(folder) {
  const filler = path.join(folder, 'filler');
  const descriptor = fs.openSync(filler, 'w');
  const block = Buffer.alloc(64 * 1024, 1);
  try {
    for (;;) fs.writeSync(descriptor, block);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  }
  // The last bytes too, so that not even a small file fits.
  try {
    for (;;) fs.writeSync(descriptor, block, 0, 1);
  } catch (error) {
    if (error.code !== 'ENOSPC') throw error;
  }
  fs.closeSync(descriptor);
  return () => fs.rmSync(filler);
}

/** Positions of the decks that play, from the newest meter records. */
const positionOf = async (screen) => {
  const meters = await screen.event('meters', (m) => m.decks.length > 0);
  return Math.max(...meters.decks.map((d) => d.pos));
};

/** Resolves once the programme has gone on for `seconds` more. */
export async function playsOn(screen, seconds = 1) {
  screen.events.length = 0;
  const first = await positionOf(screen);
  await until(async () => {
    const now = await positionOf(screen);
    // A new track starts again from zero, which counts as going on.
    return now > first + seconds || now < first;
  }, `the programme to go on for ${seconds} s`);
}

/** Every document file that exists, and its ".bak" copy, parses, and is an object. */
export function documentsRead(data) {
  // The ".bak" copy is what a damaged main file is recovered from, so it must be whole as well.
  for (const file of DOCUMENTS.flatMap((name) => [`${name}.json`, `${name}.json.bak`])) {
    const whole = path.join(data, file);
    if (!fs.existsSync(whole)) continue;
    const text = fs.readFileSync(whole, 'utf8');
    assert.doesNotThrow(() => JSON.parse(text), `${file} reads`);
    assert.equal(typeof JSON.parse(text), 'object', file);
  }
}

const PRESENTER_KEYS = ['transport', 'replay', 'reorder', 'stop', 'carts', 'ads', 'mixer'];
const presenterFor = (n) =>
  Object.fromEntries(PRESENTER_KEYS.map((key, bit) => [key, Boolean((n >> bit) & 1)]));
/** The keys sent, in their order: the studio may add others. */
const canonical = (object) => object && JSON.stringify(PRESENTER_KEYS.map((key) => object[key]));
/** The length that ffprobe reads in a file, or 0 when it cannot read it. */
const secondsOf = (file) =>
  new Promise((resolve) => {
    const args = ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file];
    execFile('ffprobe', args, (error, stdout) => resolve(error ? 0 : Number(stdout) || 0));
  });
const pick = (list) => list[Math.floor(Math.random() * list.length)];

/**
 * A station with a scanned library, the Auto-DJ, a schedule and a recording, crashed again and
 * again at a random moment of its life and checked after each crash. `figures` counts what was
 * seen. The studio must be prepared (not started) in an empty data folder.
 */
export class CrashedStation {
  figures = { crashes: {}, resumed: 0, documentsChecked: 0, recordingsProbed: 0 };
  #sent = new Set([undefined]);
  #next = 1;
  #recordings = new Set();

  constructor(studio, media) {
    Object.assign(this, { studio, media });
  }

  async prepare() {
    const { studio } = this;
    await toneTracks(this.media, { a: 9, b: 7, c: 8, d: 6 });
    const autoDj = { enabled: true, jingleEvery: 0, trackSeparationMin: 0, artistSeparation: 0 };
    const settings = { autoDj: { ...autoDj, rotation: [{ category: 'Crash' }] } };
    fs.writeFileSync(path.join(studio.data, 'settings.json'), JSON.stringify(settings));
    await studio.start();
    const changed = studio.screen.event('library:changed');
    await studio.call('library:addFolder', { path: this.media, kind: 'Music', category: 'Crash' });
    await changed;
    await studio.call('schedule:upsert', {
      name: 'Nightly',
      action: 'stop',
      repeat: 'daily',
      time: '03:00',
    });
    await until(
      () => Object.keys(studio.document('library')?.tracks ?? {}).length === 4,
      'the library saved',
    );
    await until(() => studio.document('schedule')?.events?.length === 1, 'the schedule saved');
    this.scheduleIds = studio.document('schedule').events.map((e) => e.id);
    // On air, and known to be, so that every later life should resume.
    await studio.call('deck:next');
    await until(() => studio.document('session')?.index >= 0, 'the programme saved as on air');
    this.#sent.add(canonical(studio.document('settings')?.permissions?.presenter));
    await studio.stop('SIGKILL');
  }

  /** One life: started, busy with one kind of work, killed at a random moment, then checked. */
  async round() {
    const { studio } = this;
    const phase = pick(['start-up', 'saves', 'backup', 'scan', 'recording']);
    if (phase === 'start-up') {
      const starting = studio.start().catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, Math.random() * 400));
      await studio.stop('SIGKILL');
      await starting;
    } else {
      const spawned = performance.now();
      await studio.start();
      // A crash ends the recording too, so each life starts one.
      const started = await studio.call('rec:start', { name: 'Crash' });
      this.#recordings.add(started.folder);
      await playsOn(studio.screen, 0.5);
      this.figures.resumed++;
      const toAir = Math.round(performance.now() - spawned);
      this.figures.longestToAirMs = Math.max(this.figures.longestToAirMs ?? 0, toAir);
      // A recording lives long enough to hold audio worth playing.
      const life = phase === 'recording' ? 2000 + Math.random() * 4000 : Math.random() * 1500;
      const stopAt = performance.now() + life;
      do {
        const presenter = presenterFor(this.#next++ % 128);
        this.#sent.add(canonical(presenter));
        const saving = studio.call('permissions:save', { presenter });
        if (phase === 'backup') studio.call('backup:create').catch(() => {});
        if (phase === 'scan') studio.call('library:scan', {}).catch(() => {});
        await saving;
      } while (performance.now() < stopAt);
      await studio.stop('SIGKILL');
    }
    this.figures.crashes[phase] = (this.figures.crashes[phase] ?? 0) + 1;
    await this.check();
  }

  async check() {
    const { studio } = this;
    documentsRead(studio.data);
    this.figures.documentsChecked++;
    const presenter = canonical(studio.document('settings')?.permissions?.presenter);
    assert.ok(this.#sent.has(presenter), 'the settings hold a change that was made');
    assert.equal(Object.keys(studio.document('library').tracks).length, 4, 'the library');
    const events = (studio.document('schedule')?.events ?? []).map((e) => e.id);
    assert.deepEqual(events, this.scheduleIds, 'the schedule');
    for (const folder of this.#recordings) {
      if (!fs.existsSync(folder)) continue;
      for (const file of fs.readdirSync(folder)) {
        const whole = path.join(folder, file);
        // Less than a few seconds may hold no audio frame yet.
        if (file === 'session.json' || fs.statSync(whole).size < 32 * 1024) continue;
        assert.ok((await secondsOf(whole)) > 0, `${file} plays`);
        this.figures.recordingsProbed++;
      }
    }
  }
}
