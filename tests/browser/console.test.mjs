// The studio screen's mixer, cart wall and outputs in Chromium against the real program: a fader
// that a second page follows, a cart fired by its key, and a real stream started and ended.
// With SOLVANE_SHOTS set to a folder, the test also leaves pictures of the screen there.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { FLOOR_DB, decode, makeTone, peakDb } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { freePort, startStudio, tempFolder, until } from '../support/studio.mjs';

const TITLES = ['Station ID', 'Top of the Hour', 'Morning Light', 'Harbour Lights', 'Weather Bed'];
const SIZES = [
  { width: 1600, height: 960 },
  { width: 1024, height: 640 },
];

async function consoleStudio(t) {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  for (const [i, title] of TITLES.entries()) {
    const tags = { title, artist: `Artist ${i}` };
    await makeTone(path.join(media, `tone${i}.mp3`), { seconds: 20 + i * 7, tags });
  }
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === TITLES.length && listing;
  }, 'the scanned folder');
  const byTitle = Object.fromEntries(tracks.map((track) => [track.title, track]));
  const host = await studio.call('strip:add', { name: 'Host', role: 'mic', input: 'none' });
  await studio.call('strip:add', { name: 'Guest', role: 'mic', input: 'none' });
  await studio.call('strip:add', { name: 'Line In', role: 'line', input: 'none' });
  const port = await freePort();
  const output = await studio.call('outputs:save', {
    o: { platform: 'udp', name: 'Link UDP', host: '127.0.0.1', port, audio: { codec: 'mp3' } },
  });
  return { studio, byTitle, host, output, port };
}

const snapshot = (studio) => studio.call('studio:snapshot');

test('a fader moved on one page moves on another, and reaches the studio', async (t) => {
  const { studio, host } = await consoleStudio(t);
  const browser = await startBrowser(t);
  const pages = [];
  for (let i = 0; i < 2; i++) {
    const page = await openPage(browser, studio, '/studio');
    await page.waitForSelector(`.strip[data-strip="${host.id}"] .fader`);
    pages.push(page);
  }
  const [mover, follower] = pages;
  const hostFader = (page) => page.locator(`.strip[data-strip="${host.id}"] .fader`);
  await hostFader(mover).focus();
  for (let i = 0; i < 6; i++) await mover.keyboard.press('ArrowDown');
  await until(
    async () => (await snapshot(studio)).strips.find(({ id }) => id === host.id).fader === -6,
    'the studio at -6 dB',
  );
  await follower.waitForSelector(`.strip[data-strip="${host.id}"] .fader[aria-valuenow="-6"]`);

  // The bus fader goes as "mix:set"; the mixer is not rebuilt for a value.
  await follower.evaluate(() => (document.querySelector('.strips').kept = true));
  const player = mover.locator('.strip.bus').first().locator('.fader');
  await player.focus();
  await mover.keyboard.press('ArrowDown');
  await until(async () => (await snapshot(studio)).mix.music === -1, 'the player bus at -1 dB');
  await follower.waitForSelector('.strip.bus .fader[aria-valuenow="-1"]');
  assert.equal(await follower.evaluate(() => document.querySelector('.strips').kept), true);

  // The on-air key opens the microphone, and both pages say so.
  await mover.click(`.strip[data-strip="${host.id}"] .sbtn.solvane`);
  await follower.waitForSelector(`.strip.live[data-strip="${host.id}"] .sbtn.on:text-is("ON AIR")`);
  assert.equal((await snapshot(studio)).strips.find(({ id }) => id === host.id).live, true);
  await mover.click(`.strip[data-strip="${host.id}"] .sbtn.solvane`);
  await follower.waitForSelector(`.strip[data-strip="${host.id}"] .sbtn.solvane:text-is("MIC")`);
});

test('a track dropped on a pad becomes a cart that its key fires', async (t) => {
  const { studio, byTitle } = await consoleStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  await page.waitForSelector('#splash', { state: 'detached' });
  const pad = (n) => page.locator('.cartgrid > .cart').nth(n);

  // Pad F5 takes the fifth colour.
  await page.locator('.trow', { hasText: 'Station ID' }).dragTo(pad(4));
  await page.waitForSelector('.cartgrid > .cart:nth-child(5) .clabel:text-is("Station ID")');
  const saved = await until(async () => {
    const { banks } = (await studio.call('app:boot')).carts;
    return banks?.[0]?.pads?.[4] && banks;
  }, 'the saved pad');
  assert.deepEqual(saved[0].pads[4], {
    trackId: byTitle['Station ID'].id,
    label: 'Station ID',
    color: '#a184ff',
    mode: 'oneshot',
    gain: 0,
  });

  // The editor renames the pad, and keeps three letters of the bank's new name.
  await pad(4).click({ button: 'right' });
  await page.fill('.modal label:has-text("Label") input', 'Sweeper');
  await page.fill('.modal label:has-text("Bank name") input', 'Jingles');
  await page.fill('.modal label:has-text("Level (dB)") input', '40');
  await page.click('.modal-f .btn.primary');
  await page.waitForSelector('.cartgrid > .cart:nth-child(5) .clabel:text-is("Sweeper")');
  await page.waitForSelector('.cartbanks > .on:text-is("Jin")');
  const { banks } = (await studio.call('app:boot')).carts;
  assert.equal(banks[0].pads[4].gain, 12, 'the level kept within its field');

  // F5 fires it; the pad plays until it ends or is stopped.
  await page.locator('body').click({ position: { x: 800, y: 5 } });
  await page.keyboard.press('F5');
  await page.waitForSelector('.cartgrid > .cart.playing:nth-child(5)');
  assert.match(await pad(4).locator('.ctime').textContent(), /^-\d+:\d\d$/);
  await page.click('.carts .panel-h [aria-label="Stop all carts"]');
  await page.waitForSelector('.cartgrid > .cart:nth-child(5):not(.playing)');

  // Another bank holds other pads.
  await page.click('.cartbanks > button:text-is("B")');
  await page.waitForSelector('.cartgrid > .cart:nth-child(5).empty');
});

test('go live starts a real stream, and end stops it', async (t) => {
  const { studio, byTitle, output, port } = await consoleStudio(t);
  await studio.call('rundown:insert', { items: [byTitle['Morning Light'].id] });
  await studio.call('deck:next');
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  const line = page.locator('.outline', { hasText: 'Link UDP' });
  await line.waitFor();
  assert.equal(await line.locator('.st').textContent(), 'off');

  await page.click('.outs .btn.go');
  await page.waitForSelector('.toast.ok:text-is("Going live on 1 destination")');
  await page.waitForSelector('.outline .st.live');
  assert.match(await line.locator('.st').textContent(), /^LIVE( \d+k)?$/);
  assert.equal((await studio.call('outputs:status'))[output.id].want, true);
  // The stream carries the programme.
  const heard = await decode(`udp://127.0.0.1:${port}`, { seconds: 2 });
  assert.ok(peakDb(heard) > FLOOR_DB + 60, `the stream peaks at ${peakDb(heard)} dB`);

  await page.click('.outs .btn.danger:text-is("End")');
  await page.click('.modal-f .btn.danger');
  await page.waitForSelector('.outline .st.off');
  assert.equal((await studio.call('outputs:status'))[output.id].want, false);
});

test('the screen holds a full console at both window sizes', async (t) => {
  const { studio, byTitle } = await consoleStudio(t);
  const banks = [{ name: 'A', pads: [] }];
  for (const [i, title] of TITLES.entries()) {
    const { id } = byTitle[title];
    banks[0].pads[i] = { trackId: id, label: title, color: '#4f8fff', mode: 'oneshot', gain: 0 };
  }
  await studio.call('carts:save', { banks });
  await studio.call('rundown:insert', { items: TITLES.slice(2).map((title) => byTitle[title].id) });
  await studio.call('deck:next');
  await studio.call('cart:fire', { bank: 0, pad: 0 });
  const browser = await startBrowser(t);
  for (const viewport of SIZES) {
    const page = await openPage(browser, studio, '/studio', { viewport });
    await page.waitForSelector('#splash', { state: 'detached' });
    await page.waitForSelector('.deck.solvane .deck-title');
    await page.waitForSelector('.strip[data-strip] .fader');
    const clipped = await page.evaluate(() =>
      [...document.querySelectorAll('.studio .panel, .strip, .tools, .master, .cart')]
        .filter((box) => box.scrollWidth > box.clientWidth + 1)
        .map((box) => box.className),
    );
    assert.deepEqual(clipped, [], `${viewport.width} × ${viewport.height}`);
    if (process.env.SOLVANE_SHOTS) {
      const file = path.join(process.env.SOLVANE_SHOTS, `studio-${viewport.width}.png`);
      await page.screenshot({ path: file });
      // A small window scrolls down to the mixer.
      await page.evaluate(() => document.querySelector('#view').scrollTo(0, 1e6));
      await page.screenshot({ path: file.replace('.png', '-mixer.png') });
    }
  }
});

test('a caller goes on air only when confirmed, and going live wants a destination', async (t) => {
  const studio = await startStudio(t);
  const caller = await studio.call('strip:add', { name: 'Caller', role: 'phone', input: 'line:1' });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  const onAir = `.strip[data-strip="${caller.id}"] .sbtn.solvane`;
  await page.waitForSelector(`${onAir}:text-is("CALLER")`);
  assert.ok(await page.locator('.talkbtn.tb').isVisible(), 'talk to caller with a phone strip');

  await page.click(onAir);
  await page.click('.modal-f .btn:text-is("Cancel")');
  await page.click(onAir);
  await page.waitForSelector('.modal:has-text("Put the caller on air now?")');
  await page.click('.modal-f .btn:text-is("Take to air")');
  await page.waitForSelector(`${onAir}.on:text-is("ON AIR")`);
  // Taking the caller off air asks nothing.
  await page.click(onAir);
  await page.waitForSelector(`${onAir}:text-is("CALLER")`);
  assert.equal(await page.locator('.modal').count(), 0);
  const { strips } = await studio.call('studio:snapshot');
  assert.equal(strips.find(({ id }) => id === caller.id).live, false);

  // Both the empty outputs panel and Go live lead to the streaming screen.
  await page.click('.outs .empty .btn');
  await page.waitForSelector('.streaming .golive');
  await page.click('#nav button[data-view="studio"]');
  await page.click('.outs .btn.go');
  await page.waitForSelector('.toast.warn:text-is("Add a streaming destination first")');
  await page.waitForSelector('.streaming .golive');
  assert.deepEqual(await studio.call('outputs:status'), {});
});
