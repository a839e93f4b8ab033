// The studio screen in Chromium against the real program: an operator finds tracks, builds a
// rundown by double click, buttons and drag and drop, plays it, and stops it.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const TITLES = ['Morning Light', HOSTILE, 'Harbour Lights'];

async function studioWithMedia(t) {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  for (const [i, title] of TITLES.entries()) {
    const tags = { title, artist: `Artist ${i}` };
    await makeTone(path.join(media, `song${i}.mp3`), { seconds: 40, tags });
  }
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === TITLES.length && listing;
  }, 'the scanned folder');
  const byTitle = Object.fromEntries(tracks.map((track) => [track.title, track]));
  return { studio, byTitle };
}

const rundownTitles = async (studio) =>
  (await studio.call('studio:snapshot')).rundown.map(({ trackId, type }) => trackId ?? type);

test('an operator builds a rundown from the library and plays it', async (t) => {
  const { studio, byTitle } = await studioWithMedia(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  page.on('dialog', () => assert.fail('a title ran as script'));
  await page.waitForSelector('#splash', { state: 'detached' });
  const libraryRow = (title) => page.locator('.trow', { hasText: title });
  const rundownRow = (title) => page.locator('.rrow', { hasText: title });
  const [morning, hostile, harbour] = TITLES.map((title) => byTitle[title]);

  // Outside text is only ever text.
  await libraryRow(HOSTILE).waitFor();
  assert.deepEqual(await page.locator('.trow .t1').allTextContents(), [
    ...TITLES.map((title) => byTitle[title])
      .sort((a, b) => a.code.localeCompare(b.code))
      .map(({ title }) => title),
  ]);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.textContent('.lib-status'), '3 of 3 items');

  // The search ignores case and joins the category chip.
  await page.fill('.searchbar input', harbour.code.toLowerCase());
  await page.waitForSelector('.lib-status:text-is("1 of 3 items")');
  assert.deepEqual(await page.locator('.trow .t1').allTextContents(), ['Harbour Lights']);
  await page.fill('.searchbar input', '');
  await page.click('.chips .chip:text-is("Hits")');
  await page.waitForSelector('.lib-status:text-is("3 of 3 items")');

  // A double click appends; "Play next" puts a track right after what plays.
  await libraryRow('Morning Light').dblclick();
  await rundownRow('Morning Light').waitFor();
  await libraryRow(HOSTILE).hover();
  await libraryRow(HOSTILE).getByRole('button', { name: 'Play next' }).click();
  await page.waitForSelector(`.toast.ok:text-is(${JSON.stringify(`"${HOSTILE}" will play next`)})`);
  await rundownRow(HOSTILE).waitFor();
  assert.deepEqual(await rundownTitles(studio), [hostile.id, morning.id]);

  // Space starts the first item; its card and row show it on air.
  await page.keyboard.press('Space');
  await page.waitForSelector('.deck.solvane .deck-title');
  assert.equal(await page.textContent('.deck.solvane .deck-title'), HOSTILE);
  await page.waitForSelector('.rrow.playing');
  assert.equal(await page.locator('.rrow.playing .ti .ell').first().textContent(), HOSTILE);
  await page.waitForSelector('.deck.next .deck-title:text-is("Morning Light")');
  assert.match(await page.textContent('.deck.next .eta'), /^\d\d:\d\d:\d\d$/);

  // A track dropped on the upper half of the row on air lands after it, never before.
  await libraryRow('Harbour Lights').dragTo(page.locator('.rrow.playing'), {
    targetPosition: { x: 200, y: 4 },
  });
  await until(
    async () =>
      (await rundownTitles(studio)).join() === [hostile.id, harbour.id, morning.id].join(),
    'the dropped track after the one on air',
  );
  await rundownRow('Harbour Lights').waitFor();

  // A queued row dragged below the last row moves to the end.
  await rundownRow('Harbour Lights').dragTo(page.locator('.rundown'), {
    targetPosition: { x: 200, y: (await page.locator('.rundown').boundingBox()).height - 4 },
  });
  await until(
    async () =>
      (await rundownTitles(studio)).join() === [hostile.id, morning.id, harbour.id].join(),
    'the row moved to the end',
  );

  // A stop marker inserted next shows on the next card, and goes again with its button.
  // The header's tools show their words, or only their icons when it is crowded: their names.
  await page.locator('.rundown-panel').getByRole('button', { name: 'Insert STOP' }).click();
  await page.waitForSelector('.deck.next .deck-title:text-is("■ STOP — live segment")');
  await page.locator('.rrow.stopmark').hover();
  await page.locator('.rrow.stopmark').getByRole('button', { name: 'Remove from rundown' }).click();
  await page.waitForSelector('.deck.next .deck-title:text-is("Morning Light")');

  // Esc twice stops.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.toast.warn:text-is("Playback stopped")');
  await page.waitForSelector('.deck.solvane .deck-empty');
});

test('the screen keeps to the window at a small size', async (t) => {
  const { studio } = await studioWithMedia(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio', {
    viewport: { width: 1024, height: 640 },
  });
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.locator('.trow').first().waitFor();
  // No part of the library, the decks, the transport or the rundown reaches past its own panel.
  const overflowing = await page.evaluate(() =>
    [...document.querySelectorAll('.studio .panel, .studio .deck, .transport')]
      .filter((box) => box.scrollWidth > box.clientWidth + 1)
      .map((box) => box.className),
  );
  assert.deepEqual(overflowing, []);
});

test('closing the studio window while on air takes the admin PIN', async (t) => {
  const { studio, byTitle } = await studioWithMedia(t);
  await studio.call('rundown:insert', { items: [byTitle['Morning Light'].id] });
  await studio.call('deck:next');
  assert.equal(await studio.call('security:setPin', { pin: '2468' }), true);
  assert.equal(await studio.call('security:lock'), true);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio', {
    prepare: (p) =>
      p.addInitScript(() => {
        window.posted = [];
        window.__desktop = true;
        window.ipc = { postMessage: (text) => window.posted.push(JSON.parse(text).cmd) };
      }),
  });
  await page.waitForSelector('#splash', { state: 'detached' });
  const label =
    'The station is ON AIR. Enter the admin PIN to close it — streams, automation and recordings will stop.';
  for (const [pin, closes] of [
    ['1357', false],
    ['2468', true],
  ]) {
    await page.evaluate(() => window.__shell.closeRequest());
    await page.waitForSelector(`.modal .f:has-text(${JSON.stringify(label)}) input[type=password]`);
    await page.fill('.modal input', pin);
    await page.keyboard.press('Enter');
    if (!closes) await page.waitForSelector('.toast.error:text-is("Wrong PIN")');
    else await until(() => page.evaluate(() => window.posted.includes('exitApp')), 'the exit');
    assert.equal(await page.evaluate(() => window.posted.includes('exitApp')), closes, pin);
  }
  const entries = await studio.call('log:recent');
  assert.ok(entries.some(({ msg }) => msg.startsWith('Studio closed by')));
});

test('the rundown tools add by ID, by category and from a saved playlist, and clear', async (t) => {
  const { studio, byTitle } = await studioWithMedia(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  await page.waitForSelector('#splash', { state: 'detached' });
  const tool = (label) =>
    page.locator('.rundown-panel').getByRole('button', { name: label, exact: true }).click();
  const harbour = byTitle['Harbour Lights'];

  await tool('Add by ID');
  await page.fill('.modal input', harbour.code.toLowerCase());
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast.ok:text-is("\\"Harbour Lights\\" will play next")');
  await tool('Add by ID');
  await page.fill('.modal input', 'zz-9999');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast.warn:text-is("No file with ID ZZ-9999")');

  await tool('Random from category');
  await page.click('.modal-f .btn.primary');
  await page.waitForSelector('.rrow:has-text("Random from Hits")');
  assert.deepEqual(
    (await studio.call('studio:snapshot')).rundown.map(({ type }) => type),
    ['category', 'track'],
  );

  // A snapshot that changes nothing of a row keeps the row, and with it a drag under way.
  await page.evaluate(() => (document.querySelector('.rrow').kept = true));
  await page.click('.transport .seg button:text-is("LIVE ASSIST")');
  await page.waitForSelector('.transport .seg .on:text-is("LIVE ASSIST")');
  assert.equal(await page.evaluate(() => document.querySelector('.rrow').kept), true);

  await page.click('.lib .tabs button:text-is("Playlists")');
  await page.waitForSelector('.lib-playlists .empty');
  await page.click('.lib-playlists .btn:text-is("Save rundown as playlist")');
  await page.fill('.modal input', 'Drive time');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast.ok:text-is("Playlist saved")');
  await page.waitForSelector('.plcard:has-text("Drive time")');
  assert.match(await page.textContent('.plcard'), /2 items/);

  await tool('Clear upcoming');
  await page.click('.modal-f .btn.danger');
  await page.waitForSelector('.rundown .empty:has-text("Your rundown is empty")');
  await page.click('.plcard .btn:text-is("Append")');
  await page.waitForSelector('.toast.ok:text-is("\\"Drive time\\" added to rundown")');
  await page.waitForSelector('.rrow:has-text("Harbour Lights")');
  const { rundown } = await studio.call('studio:snapshot');
  assert.deepEqual(
    rundown.map(({ type, source }) => [type, source]),
    [
      ['category', 'playlist'],
      ['track', 'playlist'],
    ],
  );
});

test('an insert the studio takes only part of says in the toast how much went in', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    // [language, the toast]
    ['en', 'Only the first 5,000 of 9,999 items were added: one request adds at most 5,000'],
    [
      'de',
      'Nur die ersten 5.000 von 9.999 Elementen wurden hinzugefügt: eine Anfrage fügt höchstens 5.000 hinzu',
    ],
  ];
  for (const [language, shown] of cases) {
    await studio.call('settings:saveUser', { language });
    await studio.call('rundown:clearUpcoming');
    const page = await openPage(browser, studio, '/studio');
    await page.waitForSelector('#splash', { state: 'detached' });
    // No screen of the page sends that many at once; another peer may.
    await page.evaluate(async () => {
      const { insertIntoRundown } = await import('/ui/js/app/rundown-insert.js');
      const items = Array.from({ length: 9_999 }, (_, i) => `t${i}`);
      await insertIntoRundown({ items }, 'all in');
    });
    assert.equal(await page.textContent('.toast.warn'), shown, language);
    assert.equal(await page.locator('.toast.ok').count(), 0);
    await page.close();
  }
});

/** Whether the row on air and the two after it lie wholly inside the rundown's view. */
const onAirInView = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('.rundown');
    const view = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll('.rrow')];
    const at = rows.findIndex((row) => row.classList.contains('playing'));
    const wanted = rows.slice(at, at + 3);
    return (
      at >= 0 &&
      wanted.length === 3 &&
      wanted.every((row) => {
        const box = row.getBoundingClientRect();
        return box.top >= view.top - 1 && box.bottom <= view.bottom + 1;
      })
    );
  });

test('the rundown keeps the item on air and the next two in view, unless scrolled', async (t) => {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  await makeTone(path.join(media, 'tone.mp3'), { seconds: 40, tags: { title: 'Tone' } });
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const tone = await until(async () => (await studio.call('library:list')).tracks[0], 'the scan');
  await studio.call('rundown:insert', { items: Array(40).fill(tone.id) });
  const playing = async () =>
    (await studio.call('studio:snapshot')).rundown.findIndex(({ state }) => state === 'playing');
  const playNext = async () => {
    const was = await playing();
    await studio.call('deck:next');
    await until(async () => (await playing()) === was + 1, 'the next item on air');
    return was + 1;
  };
  // After some 25 plays, at the smallest window the studio is made for and at a full-HD one.
  for (let i = 0; i < 26; i++) await playNext();
  const browser = await startBrowser(t);
  for (const viewport of [
    { width: 1366, height: 768 },
    { width: 1920, height: 1080 },
  ]) {
    const page = await openPage(browser, studio, '/studio', { viewport });
    await page.waitForSelector('#splash', { state: 'detached' });
    await page.waitForSelector('.rrow.playing');
    await until(() => onAirInView(page), `the row on air in view at ${viewport.width}`);
    await page.close();
  }

  const page = await openPage(browser, studio, '/studio', {
    viewport: { width: 1366, height: 768 },
  });
  await page.waitForSelector('.rrow.playing');
  await until(() => onAirInView(page), 'the row on air in view');
  await playNext();
  await until(() => onAirInView(page), 'the new row on air in view');

  // The operator scrolls up to the played rows: the list stays there as the show goes on.
  const list = page.locator('.rundown');
  await list.hover();
  await page.mouse.wheel(0, -100_000);
  await until(async () => (await list.evaluate((box) => box.scrollTop)) === 0, 'the top');
  await page.mouse.move(0, 0);
  await page.waitForSelector(`.rrow.playing[data-idx="${await playNext()}"]`);
  assert.equal(await list.evaluate((box) => box.scrollTop), 0, 'left where the operator put it');
  assert.equal(await onAirInView(page), false);

  // Scrolled back down to the row on air, the list follows it again.
  await list.hover();
  await list.evaluate((box) => {
    const row = box.querySelector('.rrow.playing');
    box.dispatchEvent(new WheelEvent('wheel', { bubbles: true, deltaY: 1 }));
    box.scrollTop += row.getBoundingClientRect().top - box.getBoundingClientRect().top;
  });
  await page.mouse.move(0, 0);
  await playNext();
  await until(() => onAirInView(page), 'the row on air followed again');
});

test('the keyboard focus shows on every button of the studio, the orange ones too', async (t) => {
  const studio = await startStudio(t);
  await studio.call('strip:add', { name: 'Caller', role: 'phone', input: 'none' });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.waitForSelector('.talkbtn.tb');
  // The keyboard is what shows the ring: the page learns that it is in use.
  await page.keyboard.press('Tab');
  const unseen = await page.evaluate(() => {
    const luminance = (colour) => {
      const [r, g, b] = (colour.match(/[\d.]+/g) ?? []).slice(0, 3).map((each) => {
        const c = Number(each) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const contrast = (a, b) => {
      const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (light + 0.05) / (dark + 0.05);
    };
    const seen = (colour) => !/rgba\(.*, 0\)$|transparent/.test(colour);
    const faults = [];
    const buttons = [...document.querySelectorAll('.studio button, .topbar button')];
    for (const button of buttons.filter((each) => each.checkVisibility())) {
      button.focus();
      const style = getComputedStyle(button);
      const ring = style.outlineColor;
      const name = button.getAttribute('aria-label') || button.textContent.trim();
      const border = parseFloat(style.borderTopWidth) > 0 && style.borderTopColor;
      const against = [border, style.backgroundColor].filter((colour) => colour && seen(colour));
      if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) < 2) {
        faults.push(`${name}: no ring`);
      } else if (against.some((colour) => contrast(ring, colour) < 1.5)) {
        faults.push(`${name}: a ring of ${ring} on ${against.join(' and ')}`);
      }
    }
    return faults;
  });
  assert.deepEqual(unseen, []);
});

test('an empty rundown and Play next say what to do next', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  await page.waitForSelector('#splash', { state: 'detached' });
  const media = tempFolder(t);
  await makeTone(path.join(media, 'song.mp3'), { seconds: 5, tags: { title: 'Song' } });
  const steps = [
    // [what changes first, the rundown's hint, the answer to Play next]
    [
      () => studio.call('autodj:set', { enabled: true }),
      'Add your media folders in Library: Auto-DJ then fills the rundown from them.',
      'Rundown is empty — add your media folders in Library',
    ],
    [
      () => studio.call('autodj:set', { enabled: false }),
      'Add your media folders in Library, then drag tracks here or switch on Auto-DJ.',
      'Rundown is empty — add your media folders in Library',
    ],
    [
      async () => {
        await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
        await page.locator('.trow', { hasText: 'Song' }).waitFor();
      },
      'Drag tracks from the library, load a playlist, or switch on Auto-DJ.',
      'Rundown is empty — drag tracks from the library, load a playlist, or switch on Auto-DJ',
    ],
    [
      // Auto-DJ on, but it fills the rundown only in the auto mode.
      async () => {
        await studio.call('mode:set', { mode: 'assist' });
        await studio.call('autodj:set', { enabled: true });
      },
      'Drag tracks from the library or load a playlist.',
      'Rundown is empty — drag tracks from the library or load a playlist',
    ],
  ];
  const errors = page.locator('.toast.error');
  for (const [change, hint, answer] of steps) {
    await change();
    await page.locator('.rundown .empty', { hasText: hint }).waitFor();
    const before = await errors.count();
    await page.click('.bigbtn.next');
    await until(async () => (await errors.count()) > before, 'the answer to Play next');
    assert.equal(await errors.last().textContent(), answer);
  }
  // Nor does the next card promise a pick of Auto-DJ in live assist.
  await page.locator('.deck-title', { hasText: 'End of rundown' }).waitFor();
});
