// The .deb and `cmake --install`: what they lay out, and that the installed studio runs from there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { BUILD, prepareStudio, tempFolder } from '../support/studio.mjs';

const run = (program, args) => execFileSync(program, args, { encoding: 'utf8', stdio: 'pipe' });

test('the .deb holds both programs, the card font, icon, desktop entries and copyright', (t) => {
  const out = tempFolder(t);
  run('cpack', ['-G', 'DEB', '-B', out, '--config', path.join(BUILD, 'CPackConfig.cmake')]);
  const [deb] = fs.readdirSync(out).filter((name) => name.endsWith('.deb'));
  assert.ok(deb, 'a package was made');
  const file = path.join(out, deb);
  const files = new Set(
    run('dpkg-deb', ['-c', file])
      .split('\n')
      .map((line) => line.split(' ').pop()),
  );
  for (const wanted of [
    './usr/bin/KestravaSolvane',
    './usr/bin/KestravaSolvaneStation',
    './usr/share/kestrava-solvane/ZovodeDido.ttf',
    './usr/share/kestrava-solvane/ZovodeDido-LICENSE.txt',
    './usr/share/icons/hicolor/512x512/apps/kestrava-solvane.png',
    './usr/share/applications/kestrava-solvane.desktop',
    './usr/share/applications/kestrava-solvane-station.desktop',
    './usr/share/doc/kestrava-solvane/copyright',
  ]) {
    assert.ok(files.has(wanted), `${wanted} is in the package`);
  }
  const depends = run('dpkg-deb', ['-f', file, 'Depends']);
  for (const needed of ['libqt6webenginewidgets6', 'librtmidi6', 'libcubeb0', 'ffmpeg']) {
    assert.match(depends, new RegExp(`\\b${needed}\\b`));
  }
});

test('the installed studio finds its card font under the prefix, serves its page and stops', async (t) => {
  const prefix = tempFolder(t);
  run('cmake', ['--install', BUILD, '--prefix', prefix]);
  const studio = await prepareStudio(t);
  studio.program = path.join(prefix, 'bin', 'KestravaSolvane');
  await studio.start();

  const page = await studio.fetch('/studio');
  assert.equal(page.status, 200);
  assert.match(await page.text(), /<script type="module" src="\/ui\/js\/app.js">/);
  const installed = fs.readFileSync(path.join(prefix, 'share/kestrava-solvane/ZovodeDido.ttf'));
  const card = path.join(studio.env.TMPDIR, `kestrava-solvane-${studio.port}`, 'card.ttf');
  assert.deepEqual(fs.readFileSync(card), installed, 'the card font was found and copied');
  await studio.stop();
});
