// The recorder screen in Chromium against the real program: a show is recorded on screen with a
// marker, then played, sought through its waveform and downloaded.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, tempFolder, until } from '../support/studio.mjs';

async function studioOnAir(t) {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  await makeTone(path.join(media, 'tone.mp3'), { seconds: 120, tags: { title: 'Tone' } });
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === 1 && listing;
  }, 'the scanned folder');
  await studio.call('rundown:insert', { items: [tracks[0].id] });
  await studio.call('deck:next');
  return studio;
}

const seconds = (file) =>
  Number(
    execFileSync(
      'ffprobe',
      ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file],
      {
        encoding: 'utf8',
      },
    ),
  );

test('a show recorded on screen is played, sought and downloaded', async (t) => {
  const studio = await studioOnAir(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/recorder');
  await page.waitForSelector('.srcpick .chip.on');
  await page.waitForSelector('.rec-list .empty');

  // A show needs a name; without one nothing is sent.
  await page.fill('.rec-name', '');
  await page.click('.rbtn.rec');
  await page.waitForSelector('.toast.warn:text-is("Give the recording a show name")');
  assert.equal((await studio.call('rec:status')).recording, false);

  await page.fill('.rec-name', 'Breakfast Show');
  await page.fill('.rec-host', 'Ama');
  await page.click('.rbtn.rec');
  await page.waitForSelector('.rec-deck.live .lane');
  assert.equal(await page.locator('.lane').count(), 1, 'the programme alone, as the settings say');
  await page.waitForFunction(() => document.querySelector('.rec-time').textContent >= '00:00:03');

  await page.click('.rbtn.marker');
  await page.fill('.modal input', 'Interview starts');
  await page.click('.modal .btn.primary');
  await page.waitForSelector('.rec-deck .markers .chip:has-text("Interview starts")');

  await page.click('.rbtn.stop');
  await page.click('.modal .btn.danger');
  await page.waitForSelector('.toast.ok:has-text("Saved: ")');
  await page.waitForSelector('.srcpick');
  const item = page.locator('.rec-item', { hasText: 'Breakfast Show' });
  await item.locator('.statepill.live:text-is("Saved")').waitFor();
  await item.locator('.rec-item-h').click();
  await item.locator('.rec-open .markers .chip:has-text("Interview starts")').waitFor();

  const audio = item.locator('.rec-track audio');
  await page.waitForFunction((element) => element.duration > 2, await audio.elementHandle());
  const duration = await audio.evaluate((element) => element.duration);
  const wave = item.locator('.rec-track .ov');
  const box = await wave.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const sought = await audio.evaluate((element) => element.currentTime);
  assert.ok(Math.abs(sought - duration / 2) < duration * 0.1, `sought to ${sought} of ${duration}`);
  await audio.evaluate((element) => element.play());
  await page.waitForFunction(
    ([element, from]) => element.currentTime > from + 0.5,
    [await audio.elementHandle(), sought],
  );

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    item.locator('.rec-track a[download]').click(),
  ]);
  const file = download.suggestedFilename();
  assert.match(file, /^01 Breakfast Show - .*\.mp3$/);
  const saved = path.join(tempFolder(t), file);
  await download.saveAs(saved);
  assert.ok(seconds(saved) > 2, 'the downloaded file plays for as long as was recorded');

  // A new name keeps the session open, and its files keep theirs.
  await item.locator('button:has-text("Rename")').click();
  await page.fill('.modal input', 'Breakfast Show, Monday');
  await page.click('.modal .btn.primary');
  const renamed = page.locator('.rec-item', { hasText: 'Breakfast Show, Monday' });
  await renamed.locator('.rec-open:not([hidden]) .rec-track').waitFor();
  assert.match(
    await renamed.locator('.rec-track .small').first().textContent(),
    /^01 Breakfast Show - /,
  );
});

test('a full lane squeezes the whole recording into its width', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/recorder');
  await page.waitForSelector('.srcpick');
  const layouts = await page.evaluate(async () => {
    const { laneLayout } = await import('/ui/js/views/recorder/waves.js');
    return [
      [100, 1000],
      [2000, 500],
      [36_000, 1237],
    ].map(([count, width]) => ({ width, ...laneLayout(count, width) }));
  });
  for (const { width, columns, perColumn, secondsPerPx, step } of layouts) {
    assert.ok(columns * 2 <= width, `${columns} columns of 2 px fit ${width} px`);
    assert.ok(perColumn >= 1);
    assert.ok(step / secondsPerPx >= 70 || step === 3600, 'grid lines at least 70 px apart');
  }
  assert.equal(layouts[0].perColumn, 1, 'a short recording draws a value every 2 px');
});

test('a screen opened during a recording shows the show so far', async (t) => {
  const studio = await studioOnAir(t);
  await studio.call('rec:start', { name: 'Drive Time' });
  await until(async () => (await studio.call('rec:status')).elapsed >= 4, 'four recorded seconds');
  // While paused, the live levels draw no bars: every bar on screen comes from the overview.
  await studio.call('rec:pause', { on: true });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/recorder');
  await page.waitForSelector('.rec-deck.paused .lane');
  assert.equal(await page.inputValue('.rec-name'), 'Drive Time');
  const barColumns = () =>
    page.evaluate(() => {
      const canvas = document.querySelector('.lane .wave');
      const { data, width, height } = canvas
        .getContext('2d')
        .getImageData(0, 0, canvas.width, canvas.height);
      let columns = 0;
      for (let x = 0; x < width; x++) {
        for (let y = 0; y < height; y++) {
          const at = (y * width + x) * 4;
          // The programme's amber, nearly opaque: a bar, not the faint pause wash.
          if (data[at] > 240 && data[at + 1] > 160 && data[at + 1] < 190 && data[at + 3] > 150) {
            columns++;
            break;
          }
        }
      }
      return columns;
    });
  await until(async () => (await barColumns()) >= 60, 'the bars of four seconds');
  await studio.call('rec:stop');
});
