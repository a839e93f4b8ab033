// Each kind of page picks its language: the studio screens and the DJ station from the studio's
// language setting, then from what the station program tells the page; the pairing page from
// its own stored choice, then the station program, then the browser's language.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { ROOT, startStudio } from '../support/studio.mjs';

const dictionary = (code) =>
  JSON.parse(fs.readFileSync(`${ROOT}/assets/i18n/${code}.json`, 'utf8'));

/** Sets what the station program and the browser would tell the page before it loads. */
const computer =
  ({ lang, stored, browserLanguage }) =>
  (page) =>
    page.addInitScript(
      ([lang, stored, browserLanguage]) => {
        if (lang) window.__lang = lang;
        if (stored && !sessionStorage.getItem('seen')) localStorage.setItem('sv_lang', stored);
        sessionStorage.setItem('seen', '1');
        if (browserLanguage)
          Object.defineProperty(navigator, 'language', { value: browserLanguage });
      },
      [lang, stored, browserLanguage],
    );

test('the studio screens and the DJ station follow the language setting', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    // [setting, station program's language, shown]
    ['de', 'zh', 'de'],
    ['', 'zh', 'zh'],
    ['', undefined, 'en'],
    ['xx', 'fr', 'en'],
  ];
  for (const [setting, lang, shown] of cases) {
    assert.equal(await studio.call('settings:saveUser', { language: setting }), true);
    const words = shown === 'en' ? {} : dictionary(shown);
    const settings = words.Settings ?? 'Settings';
    const studioPage = await openPage(browser, studio, '/studio', { prepare: computer({ lang }) });
    await studioPage.waitForSelector('#splash', { state: 'detached' });
    const what = `setting "${setting}", program ${lang}`;
    assert.equal(await studioPage.getAttribute('html', 'lang'), shown, what);
    assert.equal(await studioPage.textContent('#nav [data-view=settings]'), settings, what);

    const dj = await openPage(browser, studio, '/dj', {
      cookie: await studio.pair('dj'),
      prepare: computer({ lang }),
    });
    await dj.waitForSelector('.deck.dk1 .dk-platter');
    assert.equal(await dj.getAttribute('html', 'lang'), shown, what);
    const jump = JSON.stringify(words['BEAT JUMP'] ?? 'BEAT JUMP');
    await dj.locator(`.dk-mode:text-is(${jump})`).first().waitFor({ state: 'attached' });
  }
});

test('the pairing page keeps its own choice before the program and the browser', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    [{ browserLanguage: 'fr-FR' }, 'fr'],
    [{ browserLanguage: 'fr-FR', lang: 'pt' }, 'pt'],
    [{ browserLanguage: 'fr-FR', lang: 'pt', stored: 'es' }, 'es'],
    [{ browserLanguage: 'ru-RU' }, 'en'],
  ];
  for (const [told, shown] of cases) {
    const page = await openPage(browser, studio, '/pair', {
      cookie: null,
      prepare: computer(told),
    });
    const connect = shown === 'en' ? 'Connect' : dictionary(shown).Connect;
    await page.waitForSelector(`#go:text-is(${JSON.stringify(connect)})`);
    assert.equal(await page.getAttribute('html', 'lang'), shown, JSON.stringify(told));
    assert.equal(await page.inputValue('#lang'), shown);
  }
});

test('the texts that the screens put together read in every language', async (t) => {
  const studio = await startStudio(t);
  await studio.pair('presenter', 'Desk');
  // The note that the studio writes before a commercial break, as it stores it.
  const note = { type: 'note', text: 'AD BREAK 03:33 · 1 spot(s) · 0:10' };
  await studio.call('rundown:insert', { items: [note] });
  const browser = await startBrowser(t);
  for (const code of ['en', 'fr', 'de', 'es', 'pt', 'zh']) {
    assert.equal(await studio.call('settings:saveUser', { language: code }), true);
    const words = code === 'en' ? {} : dictionary(code);
    const say = (text, fill = {}) =>
      (words[text] ?? text).replace(/\{(\w+)\}/g, (place, name) => fill[name] ?? place);
    const page = await openPage(browser, studio, '/studio');
    await page.waitForSelector('#splash', { state: 'detached' });
    const shown = async (selector) => (await page.locator(selector).first().textContent()).trim();
    const wanted = [
      ['.bigbtn.next .kbd', say('SPACE')],
      ['.tools .mlabel', say('Talk-over')],
      [
        '.rrow.note .ti',
        `${say('AD BREAK {x}', { x: '03:33' })} · ${say('{n} spot', { n: 1 })} · 0:10`,
      ],
    ];
    for (const [selector, text] of wanted) {
      await page.locator(selector).first().waitFor();
      assert.equal(await shown(selector), text, `${code}: ${selector}`);
    }
    await page.click('#nav [data-view=settings]');
    const desk = page.locator('tr', { hasText: 'Desk' });
    assert.equal(await desk.locator('.tag').textContent(), say('Presenter'), `${code}: role tag`);
    await page.close();
  }
});
