// The pairing page in Chromium: the code as people type it, the studio's refusals in the chosen
// language, and the way to the role's screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { ROOT, startStudio } from '../support/studio.mjs';

const GERMAN = JSON.parse(fs.readFileSync(`${ROOT}/assets/i18n/de.json`, 'utf8'));
const NO_CODE =
  'No pairing code is active — create one on the studio computer (Settings › Connected computers)';

test('a computer pairs with a code typed any way, in the language it chose', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  // The studio refuses a wrong code with 403, which Chromium reports on its console.
  const tolerate = /status of 403/;
  const page = await openPage(browser, studio, '/pair', { cookie: null, tolerate });
  await page.waitForSelector('#name');
  assert.match(await page.inputValue('#name'), /^Computer [1-9]\d$/);
  assert.equal(await page.isHidden('#back'), true);
  // It names a button that the studio's settings really have.
  assert.match(await page.textContent('#hint'), /press the button .* “Add a scheduler computer”/);

  const cases = [
    ['12 34-5', '12345', 'Enter the 6-digit code'],
    ['98 76 54 32', '987654', NO_CODE],
  ];
  for (const [typed, kept, error] of cases) {
    await page.fill('#code', '');
    await page.locator('#code').pressSequentially(typed);
    assert.equal(await page.inputValue('#code'), kept, typed);
    await page.click('#go');
    await page.waitForSelector(`#err:text-is(${JSON.stringify(error)})`);
  }

  await page.selectOption('#lang', 'de');
  await page.waitForSelector(`#go:text-is(${JSON.stringify(GERMAN.Connect)})`);
  assert.equal(await page.getAttribute('html', 'lang'), 'de');
  assert.ok((await page.textContent('#hint')).includes(`„${GERMAN['Add a scheduler computer']}“`));
  // Filled in as a password manager does, with no input event: the blanks still do not count.
  await page.$eval('#code', (field) => (field.value = '000 000'));
  await page.focus('#code');
  await page.keyboard.press('Enter');
  await page.waitForSelector(`#err:text-is(${JSON.stringify(GERMAN[NO_CODE])})`);

  // The choice outlives the page, and a right code leads to the role's screen with a session.
  await page.reload();
  await page.waitForSelector(`#go:text-is(${JSON.stringify(GERMAN.Connect)})`);
  const { code } = await studio.call('security:pairCode', { role: 'presenter' });
  await page.fill('#code', `${code.slice(0, 3)} ${code.slice(3)}`);
  await page.fill('#name', 'Booth <b>2</b>');
  await page.click('#go');
  await page.waitForURL((url) => url.pathname === '/presenter');
  await page.waitForSelector('#splash', { state: 'detached' });
  assert.equal(await page.getAttribute('body', 'class'), 'mode-presenter');
  const devices = await studio.call('security:devices');
  assert.deepEqual(
    devices.map(({ name, role }) => [name, role]),
    [['Booth <b>2</b>', 'presenter']],
  );
});

test('inside the station program the name and the button to press are its own role’s', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    ['presenter', 'Presenter', 'Add a presenter touchscreen'],
    ['dj', 'DJ Station', 'Add a DJ station'],
    ['traffic', 'Commercials', 'Add a commercials (sales) computer'],
    ['producer', 'Producer', 'Add a producer computer'],
    ['scheduler', 'Scheduler', 'Add a scheduler computer'],
    ['studio', 'Scheduler', 'Add a scheduler computer'],
  ];
  for (const [mode, name, button] of cases) {
    const page = await openPage(browser, studio, '/pair?app=1', {
      cookie: null,
      // What the station program runs in every page before the page's own scripts.
      prepare: (opened) =>
        opened.addInitScript(
          (role) => Object.assign(window, { __remoteApp: true, __stationMode: role }),
          mode,
        ),
    });
    await page.waitForSelector('#name');
    assert.match(await page.inputValue('#name'), new RegExp(`^${name} [1-9]\\d$`), mode);
    assert.equal(await page.isHidden('#back'), false, mode);
    assert.ok((await page.textContent('#hint')).includes(`“${button}”`), mode);
  }
});
