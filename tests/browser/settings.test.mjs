// The settings screen in Chromium against the real program: a computer paired from it and removed
// again, the interface language, profiles written to a file and read back, and Auto-DJ settings
// that hold against changes made elsewhere, and a backup restored from the screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { ROOT, startStudio, tempFolder, until } from '../support/studio.mjs';

const GERMAN = JSON.parse(fs.readFileSync(`${ROOT}/assets/i18n/de.json`, 'utf8'));
// Screenshots for a person to look at, when a folder is given.
const SHOTS = process.env.SOLVANE_SHOTS;

const song = (id, category, kind = 'music') => ({
  id,
  path: `/nowhere/${id}.mp3`,
  kind,
  category,
  title: id,
  artist: 'Someone',
  duration: 180,
  playable: true,
  missing: false,
});
const LIBRARY = {
  tracks: Object.fromEntries(
    [song('a', 'Pop'), song('b', 'Rock'), song('j', 'Jingles', 'jingle')].map((s) => [s.id, s]),
  ),
};

const settled = () =>
  document
    .getAnimations()
    .every((a) => a.playState !== 'running' || a.effect.getTiming().iterations === Infinity);

/** The screen at both sizes, from its top to its end. */
async function shoot(page, name) {
  if (!SHOTS) return;
  for (const [width, height] of [
    [1600, 960],
    [1024, 640],
  ]) {
    await page.setViewportSize({ width, height });
    for (let part = 0; ; part++) {
      const more = await page.evaluate((at) => {
        const screen = document.querySelector('.page:not([hidden])');
        screen.scrollTop = at * screen.clientHeight * 0.9;
        return screen.scrollTop + screen.clientHeight < screen.scrollHeight;
      }, part);
      await page.waitForFunction(settled);
      await page.screenshot({ path: path.join(SHOTS, `${name}-${width}-${part}.png`) });
      if (!more) break;
    }
  }
  await page.setViewportSize({ width: 1600, height: 960 });
}

async function openSettings(browser, studio, target = '/studio', options = {}) {
  const page = await openPage(browser, studio, target, options);
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.click('#nav [data-view=settings]');
  await page.waitForSelector('.settings .card');
  return page;
}

const card = (page, title) =>
  page.locator('.settings > .card', { has: page.locator(`h3:text-is("${title}")`) });
const settings = async (studio) => (await studio.call('app:boot')).settings;

test('a second computer pairs from the settings and is removed there', async (t) => {
  const studio = await startStudio(t, { documents: { library: LIBRARY } });
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  await shoot(page, 'settings');

  const STOP = 'Stop playback (station goes silent)';
  await page.getByRole('checkbox', { name: STOP }).check({ force: true });
  await page.waitForSelector('.toast.ok:text-is("Saved")');
  const { presenter, list } = await studio.call('permissions:get');
  assert.equal(presenter[list.find(({ label }) => label === STOP).key], true);

  await page.getByRole('button', { name: 'Add a producer computer' }).click();
  const code = (await page.textContent('.pairbox')).trim();
  assert.match(code, /^\d{6}$/);
  const steps = await page.textContent('.pair-steps');
  assert.ok(steps.includes('Solvane Producer'), steps);
  assert.ok(steps.includes(`:${studio.port}/pair`), steps);
  await shoot(page, 'settings-pairing');

  const other = await openPage(browser, studio, '/pair', { cookie: null });
  await other.fill('#code', code);
  await other.fill('#name', 'Producer desk');
  await other.click('#go');
  await other.waitForURL((url) => url.pathname === '/producer');
  await other.waitForSelector('#splash', { state: 'detached' });

  await page.getByRole('button', { name: 'Done' }).click();
  const row = page.locator('.computers tr', { hasText: 'Producer desk' });
  await row.waitFor();
  assert.equal(await row.locator('.tag').textContent(), 'Producer', 'the role by its name');

  await row.getByRole('button', { name: 'Remove' }).click();
  await page.locator('.modal').getByRole('button', { name: 'Remove' }).click();
  await other.waitForURL((url) => url.pathname === '/pair');
  await page.waitForSelector('.settings .card p:text-is("No other computers yet.")');
  assert.deepEqual(await studio.call('security:devices'), []);
});

test('a language change reloads the page, and one the studio refuses changes nothing', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  const language = page.getByRole('combobox', { name: 'Interface language' });
  await Promise.all([page.waitForEvent('load'), language.selectOption('de')]);
  await page.waitForSelector('#splash', { state: 'detached' });
  assert.equal(await page.getAttribute('html', 'lang'), 'de');
  assert.equal(await page.textContent('#nav [data-view=settings]'), GERMAN.Settings);
  assert.equal((await settings(studio)).language, 'de');

  // The role gate keeps the language to the studio computer.
  const refused = [];
  const scheduler = await openSettings(browser, studio, '/scheduler', {
    cookie: await studio.pair('scheduler'),
    prepare: (p) =>
      p.on('websocket', (socket) =>
        socket.on(
          'framereceived',
          ({ payload }) => 'e' in JSON.parse(payload) && refused.push(payload),
        ),
      ),
  });
  assert.deepEqual(refused, [], 'the page asks only what its role may');
  await scheduler.evaluate(() => (window.stayed = true));
  const theirs = scheduler.getByRole('combobox', { name: GERMAN['Interface language'] });
  await theirs.selectOption('fr');
  await scheduler.waitForSelector('.toast.error');
  assert.equal(await theirs.inputValue(), 'de');
  assert.equal(await scheduler.locator('.toast.ok').count(), 0);
  assert.equal(await scheduler.evaluate(() => window.stayed), true);
  assert.equal((await settings(studio)).language, 'de');
});

test('a profile goes to a file and comes back, and loading it redraws the cards', async (t) => {
  const studio = await startStudio(t, { documents: { library: LIBRARY } });
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  const jingleEvery = page.getByRole('spinbutton', { name: 'Jingle every N songs' });
  await jingleEvery.fill('5');
  await jingleEvery.press('Tab');
  await until(async () => (await settings(studio)).autoDj.jingleEvery === 5, 'the first value');

  await page.getByRole('button', { name: 'Save current set-up' }).click();
  const name = page.locator('.modal input');
  assert.equal(await name.inputValue(), 'Morning show');
  await name.press('Enter');
  const row = page.locator('.listrow', { hasText: 'Morning show' });
  await row.waitFor();

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    row.getByRole('button', { name: 'Export' }).click(),
  ]);
  assert.equal(download.suggestedFilename(), 'Morning show.json');
  const file = path.join(tempFolder(t), 'Evening show.json');
  await download.saveAs(file);
  const exported = JSON.parse(fs.readFileSync(file, 'utf8'));
  assert.equal(exported.name, 'Morning show');
  assert.equal(exported.data.autoDj.jingleEvery, 5);

  // Read back under a name of its own.
  fs.writeFileSync(file, JSON.stringify({ ...exported, name: 'Evening show' }));
  await page.setInputFiles('.settings input[type=file]', file);
  await page.waitForSelector('.toast.ok:text-is("Profile imported")');
  await page.locator('.listrow', { hasText: 'Evening show' }).waitFor();
  const imported = await studio.call('profiles:export', { name: 'Evening show' });
  assert.deepEqual(imported.data, exported.data);

  // A later change, then the profile: the cards show and keep what the profile brought back.
  await jingleEvery.fill('9');
  await jingleEvery.press('Tab');
  await until(async () => (await settings(studio)).autoDj.jingleEvery === 9, 'the later value');
  await page
    .locator('.listrow', { hasText: 'Morning show' })
    .getByRole('button', { name: 'Load' })
    .click();
  await page.locator('.modal').getByRole('button', { name: 'Load' }).click();
  await page.waitForSelector('.toast.ok:text-is("Profile loaded")');
  await until(async () => (await jingleEvery.inputValue()) === '5', 'the profile on screen');
  const separation = page.getByRole('spinbutton', { name: 'Artist separation (songs)' });
  await separation.fill('7');
  await separation.press('Tab');
  await until(async () => (await settings(studio)).autoDj.artistSeparation === 7, 'the new value');
  assert.equal((await settings(studio)).autoDj.jingleEvery, 5);
});

test('Auto-DJ switched off elsewhere stays off when the rotation changes here', async (t) => {
  const studio = await startStudio(t, { documents: { library: LIBRARY } });
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  const autoDj = card(page, 'Auto-DJ rotation');
  await autoDj.getByRole('button', { name: 'Add category step' }).click();
  await autoDj.getByRole('button', { name: 'Add category step' }).click();
  await autoDj.locator('.rot-step select').nth(1).selectOption('Rock');
  await until(async () => (await settings(studio)).autoDj.rotation.length === 2, 'two steps');

  assert.equal(await studio.call('autodj:set', { enabled: false }), true);
  await until(
    async () => !(await autoDj.locator('.switch input').first().isChecked()),
    'the switch following',
  );
  await autoDj.locator('.rot-step').nth(1).getByRole('button', { name: 'Move up' }).click();
  await until(async () => {
    const { rotation } = (await settings(studio)).autoDj;
    return rotation[0].category === 'Rock';
  }, 'the moved step');
  const { autoDj: stored } = await settings(studio);
  assert.equal(stored.enabled, false);
  assert.deepEqual(
    stored.rotation.map(({ category }) => category),
    ['Rock', 'Jingles'],
  );
});

test('a number typed with a fraction or past its limit is stored as the field shows it', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  const fields = [
    ['Auto-DJ rotation', 'Jingle every N songs', '2.5', 3, (s) => s.autoDj.jingleEvery],
    ['Auto-DJ rotation', 'Artist separation (songs)', '45', 20, (s) => s.autoDj.artistSeparation],
    ['Auto-DJ rotation', 'Song repeat gap (minutes)', '-5', 0, (s) => s.autoDj.trackSeparationMin],
    ['24/7 operation', 'For longer than (s)', '12.4', 12, (s) => s.silence.seconds],
    ['Transitions', 'Song crossfade (s)', '90', 15, (s) => s.crossfade.seconds],
  ];
  for (const [title, label, typed, whole, stored] of fields) {
    const input = card(page, title).locator('label.f', { hasText: label }).locator('input');
    await input.fill(typed);
    await input.press('Tab');
    await until(async () => stored(await settings(studio)) === whole, `${label} stored`);
    assert.equal(await input.inputValue(), String(whole), label);
  }
});

/** A studio window's shell that has autostart on and can change it only when `window.canChange`. */
function fakeShell() {
  window.__desktop = true;
  window.autostart = true;
  window.canChange = false;
  const answers = {
    getAutostart: () => window.autostart,
    setAutostart: ({ on }) => window.canChange && ((window.autostart = on), true),
  };
  window.ipc = {
    postMessage(text) {
      const { id, cmd, ...args } = JSON.parse(text);
      if (id) setTimeout(() => window.__shell.reply(id, answers[cmd]?.(args) ?? null));
    },
  };
}

test('the autostart switch shows what the shell did, not what was asked', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio, '/studio', {
    prepare: (p) => p.addInitScript(fakeShell),
  });
  const autostart = page.getByRole('checkbox', {
    name: 'Start Kestrava Solvane automatically when Windows starts',
  });
  await until(() => autostart.isChecked(), 'the shell’s answer');

  // Refused by the shell: the switch goes back, and nothing claims it worked.
  await autostart.click({ force: true });
  await until(() => autostart.isChecked(), 'the switch back on');
  assert.equal(await page.locator('.toast.ok').count(), 0);

  await page.evaluate(() => (window.canChange = true));
  await autostart.click({ force: true });
  await page.waitForSelector('.toast.ok:text-is("Autostart off")');
  assert.equal(await autostart.isChecked(), false);
  assert.equal(await page.evaluate(() => window.autostart), false);
});

test('a backup made on screen is restored from the screen', async (t) => {
  const studio = await startStudio(t);
  assert.equal(await studio.call('settings:save', { stationName: 'Before FM' }), true);
  const browser = await startBrowser(t);
  const page = await openSettings(browser, studio);
  // A saved FFmpeg location stays in its field when the cards are drawn again.
  const system = card(page, 'System');
  const ffmpeg = execFileSync('which', ['ffmpeg'], { encoding: 'utf8' }).trim();
  await system.getByLabel('FFmpeg location (optional)').fill(ffmpeg);
  await system.getByRole('button', { name: 'Save' }).click();
  await until(async () => (await settings(studio)).ffmpegPath === ffmpeg, 'the FFmpeg location');
  const backups = card(page, 'Backups');
  await backups.getByRole('button', { name: 'Back up now' }).click();
  await page.waitForSelector('.toast.ok:text-is("Backup created")');
  const row = backups.locator('.listrow', { hasText: 'manual' });
  await row.waitFor();
  assert.equal(await system.getByLabel('FFmpeg location (optional)').inputValue(), ffmpeg);

  assert.equal(await studio.call('settings:save', { stationName: 'After FM' }), true);
  await until(() => studio.document('settings')?.stationName === 'After FM', 'the later name');
  await row.getByRole('button', { name: 'Restore' }).click();
  await page.locator('.modal').getByRole('button', { name: 'Restore' }).click();
  await page.waitForSelector(
    '.toast.ok:text-is("Backup restored — restart Solvane to load everything")',
  );
  await until(() => studio.document('settings')?.stationName === 'Before FM', 'the restored name');
  // The restart that the toast asks for loads the restored name, and no later save undid it. The
  // page goes first: its attempts to reconnect while the studio is down are no fault.
  await page.close();
  await studio.restart();
  assert.equal((await settings(studio)).stationName, 'Before FM');
});
