// The .deb and `cmake --install`: what they lay out, and that the installed studio runs from there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  BUILD,
  ROOT,
  endProcess,
  prepareStudio,
  startProcess,
  tempFolder,
} from '../support/studio.mjs';
import { startDisplay, windowsMissing } from '../support/webview.mjs';

const run = (program, args) => execFileSync(program, args, { encoding: 'utf8', stdio: 'pipe' });

/** Role and program name of each computer that Settings › Connected computers pairs. */
function pairedPrograms() {
  const source = fs.readFileSync(path.join(ROOT, 'assets/js/views/settings/access.js'), 'utf8');
  const table = source.slice(source.indexOf('const PAIRING'), source.indexOf('];'));
  return [...table.matchAll(/role: '(\w+)',[^}]*?app: '([^']+)'/g)].map(([, role, app]) => ({
    role,
    app,
  }));
}

/** The keys of a desktop entry's main group. */
function desktopEntry(text) {
  const main = text.split(/^\[Desktop Action /m)[0];
  return Object.fromEntries(
    [...main.matchAll(/^([A-Za-z]+)=(.*)$/gm)].map(([, key, value]) => [key, value]),
  );
}

/**
 * Every role that the pairing dialog names has a launcher of that name under `root` (what is laid
 * out under the prefix), which starts the station program installed beside it in that role.
 * Resolves to each launcher's program and arguments.
 */
function checkLaunchers(root) {
  const programs = pairedPrograms();
  assert.deepEqual(programs.map(({ role }) => role).sort(), [
    'dj',
    'presenter',
    'producer',
    'recorder',
    'scheduler',
    'traffic',
  ]);
  const applications = path.join(root, 'share/applications');
  const launchers = programs.map(({ role, app }) => {
    const file = path.join(applications, `kestrava-solvane-${role}.desktop`);
    assert.ok(fs.existsSync(file), `${file} is laid out`);
    const entry = desktopEntry(fs.readFileSync(file, 'utf8'));
    assert.deepEqual(
      [entry.Type, entry.Name, entry.Icon],
      ['Application', app, 'kestrava-solvane'],
    );
    const [program, ...args] = entry.Exec.split(' ');
    assert.equal(program, 'KestravaSolvaneStation', app);
    assert.ok(fs.existsSync(path.join(root, 'bin', program)), `${app} starts an installed program`);
    assert.deepEqual(args, ['--mode', role], app);
    return { app, program: path.join(root, 'bin', program), args };
  });
  assert.equal(
    fs.readdirSync(applications).filter((name) => name.endsWith('.desktop')).length,
    programs.length + 1,
    'the studio and one launcher a role',
  );
  return launchers;
}

test('the .deb holds both programs, the card font, icon, launchers and copyright', (t) => {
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
    './usr/share/doc/kestrava-solvane/copyright',
  ]) {
    assert.ok(files.has(wanted), `${wanted} is in the package`);
  }
  const unpacked = tempFolder(t);
  run('dpkg-deb', ['-x', file, unpacked]);
  checkLaunchers(path.join(unpacked, 'usr'));
  const depends = run('dpkg-deb', ['-f', file, 'Depends']);
  for (const needed of ['libqt6webenginewidgets6', 'librtmidi6', 'libcubeb0', 'ffmpeg']) {
    assert.match(depends, new RegExp(`\\b${needed}\\b`));
  }
});

test('the installed studio finds its card font under the prefix, serves its page and stops', async (t) => {
  const prefix = tempFolder(t);
  run('cmake', ['--install', BUILD, '--prefix', prefix]);
  checkLaunchers(prefix);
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

test(
  'each installed launcher opens the station program in its role',
  { skip: windowsMissing() },
  async (t) => {
    const prefix = tempFolder(t);
    run('cmake', ['--install', BUILD, '--prefix', prefix]);
    const display = await startDisplay(t);
    for (const { app, program, args } of checkLaunchers(prefix)) {
      const station = startProcess(t, program, args, { env: display.env, stdio: 'ignore' });
      // The window is titled with the role's label, as the pairing dialog's program name ends.
      const label = app.replace(/^Solvane /, '');
      await display.windowNamed(`Kestrava Solvane — ${label}`);
      await endProcess(station);
    }
  },
);
