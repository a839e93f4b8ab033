// The presenter's touch screen and the rundown screen in Chromium against the real program: the
// presenter plays, stops with a double tap, and sets the talk-over, while a rundown screen
// on another computer follows the studio and lists the breaks to come.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
const TITLES = [HOSTILE, 'Morning Light', 'Harbour Lights'];

async function studioWithRundown(t) {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  for (const [i, title] of TITLES.entries()) {
    await makeTone(path.join(media, `song${i}.mp3`), {
      seconds: 60,
      tags: { title, artist: `Artist ${i}` },
    });
  }
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === TITLES.length && listing;
  }, 'the scanned folder');
  const byTitle = Object.fromEntries(tracks.map((track) => [track.title, track]));
  await studio.call('rundown:insert', { items: TITLES.map((title) => byTitle[title].id) });
  return { studio, byTitle };
}

const snapshot = (studio) => studio.call('studio:snapshot');

async function openScreen(browser, studio, target, options) {
  const page = await openPage(browser, studio, target, options);
  page.on('dialog', () => assert.fail('a title ran as script'));
  await page.waitForSelector('#splash', { state: 'detached' });
  return page;
}

test('a presenter plays and stops the show while the rundown screen follows', async (t) => {
  const { studio, byTitle } = await studioWithRundown(t);
  const browser = await startBrowser(t);
  // The presenter's clock stands still between the two taps of a stop.
  const presenter = await openScreen(browser, studio, '/presenter', {
    prepare: (page) => page.clock.install(),
  });
  const rundown = await openScreen(browser, studio, '/rundown');

  // Before anything plays the rundown screen lists from the top and names the first track next.
  await rundown.waitForSelector('.rd-solvane .rd-title:text-is("Nothing playing")');
  assert.equal(await rundown.textContent('.rd-next .rd-title'), HOSTILE);
  assert.equal(await rundown.locator('.rd-row').count(), TITLES.length);
  assert.equal(await presenter.locator('.p-pad').count(), 12);

  await presenter.click('.p-transport .bigbtn.next');
  await presenter.waitForSelector('.deck.solvane .deck-title');
  assert.equal(await presenter.textContent('.deck.solvane .deck-title'), HOSTILE);
  await rundown.waitForSelector('.rd-row.playing');
  assert.equal(await rundown.textContent('.rd-solvane .rd-title'), HOSTILE);
  assert.equal(await rundown.textContent('.rd-next .rd-title'), 'Morning Light');
  assert.match(await rundown.textContent('.rd-count'), /^\d:\d\d$/);
  assert.deepEqual(await presenter.locator('.p-nrow .ell').allTextContents(), [
    'Morning Light — Artist 1',
    'Harbour Lights — Artist 2',
  ]);
  for (const page of [presenter, rundown]) assert.equal(await page.locator('img').count(), 0);

  // The next card names what plays next, not the first queued item from the top.
  await studio.call('rundown:insert', {
    items: [(await snapshot(studio)).rundown[2].trackId],
    at: 0,
  });
  await until(
    async () => (await snapshot(studio)).rundown.length === 4,
    'the item before the one on air',
  );
  await rundown.waitForSelector('.rd-row:nth-child(4)');
  const { rundown: items } = await snapshot(studio);
  const playing = items.findIndex(({ state }) => state === 'playing');
  const next = items.find((item, index) => index > playing && item.state === 'queued');
  const titleOf = (id) => TITLES.find((title) => byTitle[title].id === id);
  await rundown.waitForSelector(
    `.rd-next .rd-title:text-is(${JSON.stringify(titleOf(next.trackId))})`,
  );

  // One tap only warns; a second within the double-tap time stops.
  await presenter.clock.pauseAt((await presenter.evaluate(() => Date.now())) + 1000);
  await presenter.click('.p-transport .bigbtn.stop');
  await presenter.waitForSelector('.toast.info:text-is("Tap STOP again to stop")');
  assert.equal(await rundown.textContent('.rd-solvane .rd-title'), HOSTILE);
  await presenter.click('.p-transport .bigbtn.stop');
  await presenter.clock.resume();
  await rundown.waitForSelector('.rd-solvane .rd-title:text-is("Nothing playing")');
  await presenter.waitForSelector('.deck.solvane .deck-empty');
});

test('the presenter sets the talk-over, and rides the music', async (t) => {
  const { studio } = await studioWithRundown(t);
  const browser = await startBrowser(t);
  const presenter = await openScreen(browser, studio, '/presenter');

  await presenter.click('.p-duck .seg button:text-is("Manual")');
  await until(
    async () => (await snapshot(studio)).mix.duck.mode === 'manual',
    'the manual talk-over',
  );
  await presenter.waitForSelector('.p-duck .seg button.on:text-is("Manual")');

  const music = presenter.getByRole('slider', { name: 'MUSIC' });
  const before = (await snapshot(studio)).mix.music;
  await music.focus();
  await presenter.keyboard.press('ArrowDown');
  await until(
    async () => (await snapshot(studio)).mix.music === before - 1,
    'the music fader one dB down',
  );
});

test('the record button shows a recording it started, and one stopped elsewhere', async (t) => {
  const { studio } = await studioWithRundown(t);
  const browser = await startBrowser(t);
  const presenter = await openScreen(browser, studio, '/presenter');
  const button = presenter.locator('.p-rec');
  await button.click();
  await presenter.waitForSelector('.p-rec.recording');
  await until(async () => {
    const [, minutes, seconds] = /^REC (\d+):(\d\d)$/.exec(await button.textContent()) ?? [];
    return minutes * 60 + Number(seconds) >= 2;
  }, 'two recorded seconds');

  // A snapshot redraws the button; it must keep the time the recorder last told.
  const music = (await snapshot(studio)).mix.music - 2;
  await studio.call('mix:set', { music });
  await presenter.waitForFunction((level) => window.__app.s.mix.music === level, music);
  assert.notEqual(await button.textContent(), 'REC 0:00');

  await studio.call('rec:stop');
  await presenter.waitForSelector('.p-rec:not(.recording)');
  assert.equal(await button.textContent(), 'Record');
});

test('on a small screen the strips scroll inside their own column', async (t) => {
  const studio = await startStudio(t);
  for (const name of ['Host', 'Guest 1', 'Guest 2', 'Guest 3']) {
    await studio.call('strip:add', { name, input: 'default', role: 'mic' });
  }
  const browser = await startBrowser(t);
  const presenter = await openScreen(browser, studio, '/presenter', {
    viewport: { width: 1024, height: 640 },
  });
  await presenter.waitForSelector('.p-strip:nth-child(6)');
  const edges = await presenter.evaluate(() =>
    ['.p-left', '.p-faders', '.p-duck', '.p-right'].map(
      (selector) =>
        document.querySelector(selector).getBoundingClientRect().x +
        (selector === '.p-right' ? 0 : document.querySelector(selector).offsetWidth),
    ),
  );
  const rightColumn = edges.pop();
  for (const edge of edges) assert.ok(edge <= rightColumn, `${edges} reach ${rightColumn}`);
});

test('the rundown screen lists the coming breaks; only studio and presenter fire them', async (t) => {
  // A zone where it is midday now, so that a break twenty minutes ahead is still today.
  const offset = 12 - new Date().getUTCHours();
  const zone = `Etc/GMT${offset >= 0 ? '-' : '+'}${Math.abs(offset)}`;
  const media = tempFolder(t);
  const file = await makeTone(path.join(media, 'spot.wav'), { seconds: 5 });
  const spot = { path: file, kind: 'advert', category: 'Ads', title: 'Fresh bread', duration: 5 };
  const studio = await startStudio(t, {
    documents: { library: { tracks: { spot: { id: 'spot', ...spot, playable: true } } } },
    env: { TZ: zone },
  });
  // The default clock has breaks at :15 and :45, which take in a spot booked within three
  // minutes of them; this one gets a break of its own.
  const clockBreakNear = (at) =>
    [15, 45].some((minute) => Math.abs(at.getUTCMinutes() - minute) <= 3);
  let local = new Date(Date.now() + offset * 3_600_000 + 20 * 60_000);
  if (clockBreakNear(local)) local = new Date(local.getTime() + 10 * 60_000);
  const time = local.toISOString().slice(11, 16);
  const client = await studio.call('ads:saveClient', { client: { name: 'Bakery' } });
  await studio.call('ads:saveCampaign', {
    campaign: { clientId: client.id, name: 'Bread', spots: ['spot'], mode: 'times', times: [time] },
  });
  const browser = await startBrowser(t);
  const open = async (role) =>
    openScreen(browser, studio, '/rundown', {
      cookie: role === 'studio' ? studio.cookie : await studio.pair(role),
      timezoneId: zone,
    });

  const scheduler = await open('scheduler');
  const listed = scheduler.locator('.rd-break');
  await listed.waitFor();
  assert.match(await listed.textContent(), new RegExp(`^${time}1 spot · 0:05Bakery$`));
  assert.equal(await scheduler.locator('.rd-side button').count(), 0);
  const producer = await open('producer');
  await producer.waitForSelector('.rd-now');
  assert.equal(await producer.locator('.rd-side > *').count(), 0);

  const onAir = await open('studio');
  await onAir.click('.rd-break button:has-text("Play")');
  await onAir.waitForSelector(`.toast.ok:text-is("Break ${time} queued")`);
  await onAir.waitForSelector('.rd-break.played:has-text("Played")');
});
