// What the fault tests share: a station on air, a data folder on a file system of its own, and the
// checks that nothing was lost.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { makeTone } from './audio.mjs';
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

/** Tones as library tracks, made in `media`: `songs` maps ids to lengths in seconds. */
export async function toneTracks(media, songs) {
  const tracks = {};
  let frequency = 330;
  for (const [id, seconds] of Object.entries(songs)) {
    const file = await makeTone(path.join(media, `${id}.wav`), { frequency, seconds });
    frequency += 110;
    tracks[id] = {
      id,
      path: file,
      kind: 'music',
      category: 'Pop',
      title: `Title ${id}`,
      artist: `Artist ${id}`,
      duration: seconds,
      playable: true,
      missing: false,
    };
  }
  return tracks;
}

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
  } catch {}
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

/** Every document file that exists parses, and is an object. */
export function documentsRead(data) {
  for (const name of DOCUMENTS) {
    const file = path.join(data, `${name}.json`);
    if (!fs.existsSync(file)) continue;
    const text = fs.readFileSync(file, 'utf8');
    assert.doesNotThrow(() => JSON.parse(text), `${name}.json reads`);
    assert.equal(typeof JSON.parse(text), 'object', name);
  }
}
