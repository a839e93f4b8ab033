// The library and playlists screens in Chromium against the real program: an operator adds a
// folder, finds and edits a track, and builds, saves and reopens a playlist.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const TITLES = ['Morning Light', HOSTILE, 'Harbour Lights'];

async function mediaFolder(t) {
  const media = tempFolder(t);
  for (const [i, title] of TITLES.entries()) {
    const tags = { title, artist: `Artist ${i}`, album: `Album ${i}` };
    await makeTone(path.join(media, `song${i}.mp3`), { seconds: 30, tags });
  }
  return media;
}

test('an operator adds a folder, finds its tracks and edits one', async (t) => {
  const studio = await startStudio(t);
  const media = await mediaFolder(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio?view=library');
  page.on('dialog', () => assert.fail('a title ran as script'));
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.waitForSelector('.libpage :text("Start by adding your media folders")');

  // Without a path the dialog stays open.
  await page.click('.page-h .btn.primary');
  await page.click('.modal .btn.primary');
  await page.waitForSelector('.toast.warn:text-is("Choose a folder")');
  await page.fill('.modal input[placeholder^="D:"]', media);
  await page.fill('.modal input[placeholder^="e.g."]', 'Highlife');
  // Enter in the folder's field adds it, as the button does.
  await page.press('.modal input[placeholder^="D:"]', 'Enter');
  await page.waitForSelector('.modal', { state: 'detached' });

  const rows = page.locator('.libpage .trow');
  await until(async () => (await rows.count()) === TITLES.length, 'the scanned tracks');
  assert.equal(await page.locator('.libpage img').count(), 0);
  assert.ok((await page.locator('.libpage .trow .t1').allTextContents()).includes(HOSTILE));
  await page.waitForSelector('.lib-cats .code:text-is("HL-0001")');
  await page.waitForSelector('.lib-folder b:text-is("Highlife")');

  // A new prefix is upper-cased as typed; renumbering then re-codes the files.
  await page.click('.lib-cats .btn:text-is("Edit")');
  await page.fill('.modal label:has-text("ID prefix") input', 'hx');
  await page.waitForSelector('.modal .code:text-is("HX-0001")');
  await page.click('.modal .btn.primary');
  await page.waitForSelector('.lib-cats .code:text-is("HX-0001")');
  await page.click('.lib-cats .btn:text-is("Renumber")');
  await page.click('.modal .btn:text-is("Renumber")');
  await page.waitForSelector('.toast.ok:text-is("3 files renumbered")');
  await until(
    async () =>
      (await page.locator('.libpage .trow .code').allTextContents()).join() ===
      'HX-0001,HX-0002,HX-0003',
    'the new codes',
  );

  // The search ignores case and looks at codes, titles and albums.
  const search = page.locator('.lib-search');
  for (const [query, count] of [
    ['hx-', 3],
    ['harbour', 1],
    ['album 0', 1],
    ['nothing like this', 0],
  ]) {
    await search.fill(query);
    await until(async () => (await rows.count()) === count, `${count} rows for ${query}`);
  }
  await search.fill('harbour');

  // An edit reaches the studio and the row.
  await rows.first().dblclick();
  await page.fill('.modal label:has-text("Title") input', 'Harbour Lights (Edit)');
  await page.fill('.modal label:has-text("Cue in (s)") input', '1.5');
  await page.click('.modal .btn.primary');
  await page.waitForSelector('.toast.ok:text-is("Saved")');
  await page.waitForSelector('.libpage .trow .t1:text-is("Harbour Lights (Edit)")');
  const { tracks } = await studio.call('library:list');
  const edited = tracks.find(({ title }) => title === 'Harbour Lights (Edit)');
  assert.equal(edited.cueIn, 1.5);
});

test('an operator builds, saves and reopens a playlist', async (t) => {
  const studio = await startStudio(t);
  const media = await mediaFolder(t);
  await studio.call('library:addFolder', {
    path: media,
    name: 'Hits',
    kind: 'music',
    category: 'Hits',
  });
  await until(
    async () => (await studio.call('library:list')).tracks.length === TITLES.length,
    'the scanned folder',
  );
  const note = await studio.call('playlist:save', {
    name: 'Notes',
    items: [{ type: 'note', text: 'Read the weather' }],
  });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio?view=playlists');
  page.on('dialog', () => assert.fail('a title ran as script'));
  await page.waitForSelector('#splash', { state: 'detached' });

  // A note shows its own text.
  await page.click('.pl:has-text("Notes")');
  await page.waitForSelector('.pl-editor .rrow.note .ti:text-is("Read the weather")');

  await page.click('.pl-layout .btn:text-is("New")');
  const library = page.locator('.pl-library .trow');
  await until(async () => (await library.count()) === TITLES.length, 'the library list');
  await page.fill('.pl-library input', 'harbour');
  await until(async () => (await library.count()) === 1, 'the search');
  await library.first().dblclick();
  await page.fill('.pl-library input', '');
  await library.filter({ hasText: HOSTILE }).dblclick();
  await page.click('.pl-editor .btn:text-is("STOP marker")');
  assert.deepEqual(await page.locator('.pl-editor .rrow .ti').allTextContents(), [
    'Harbour Lights',
    HOSTILE,
    'STOP · Live segment',
  ]);
  assert.equal(await page.locator('.pl-layout img').count(), 0);

  // "New" with unsaved edits asks first; cancelling keeps them.
  await page.click('.pl-layout .btn:text-is("New")');
  await page.click('.modal .btn:text-is("Cancel")');
  assert.equal(await page.locator('.pl-editor .rrow').count(), 3);

  // A name of blanks is refused; two saves in a row make one playlist.
  await page.fill('.pl-name', '   ');
  await page.click('.pl-editor .btn:text-is("Save")');
  await page.waitForSelector('.toast.warn:text-is("Give the playlist a name")');
  await page.fill('.pl-name', 'Drive Time');
  await page.click('.pl-editor .btn:text-is("Save")');
  await page.waitForSelector('.pl.on:has-text("Drive Time")');
  await page.click('.pl-editor .btn:text-is("Save")');
  await until(async () => (await page.locator('.toast.ok').count()) >= 2, 'the second save');
  const { playlists } = await studio.call('app:boot');
  const saved = Object.values(playlists).filter(({ name }) => name === 'Drive Time');
  assert.equal(saved.length, 1);
  assert.deepEqual(
    saved[0].items.map(({ type }) => type),
    ['track', 'track', 'stop'],
  );
  assert.ok(Object.hasOwn(playlists, note.id));

  // A file scanned while the screen is open can be added at once.
  const more = tempFolder(t);
  await makeTone(path.join(more, 'late.mp3'), { seconds: 5, tags: { title: 'Late Arrival' } });
  await studio.call('library:addFolder', { path: more, name: 'More', kind: 'music' });
  await page.waitForSelector('.pl-library .trow:has-text("Late Arrival")');
  assert.equal(await page.locator('.pl-editor .rrow').count(), 3);
});
