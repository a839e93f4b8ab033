// The logs screen in Chromium against the real program: the as-run day newest first with its
// counts, the system log on the same day, and the CSV export with its byte-order mark, or a toast
// when the studio gives no file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { prepareStudio, tempFolder } from '../support/studio.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';
/** The studio names its day files by local date, and the page opens on its own local date: both
 * in UTC, that is the ISO date, whatever zone the computer is in. */
const ZONE = 'UTC';
const env = { TZ: ZONE };
const BOM = Buffer.from([0xef, 0xbb, 0xbf]);

function writeAsRun(studio, day, rows) {
  const folder = path.join(studio.data, 'logs', 'asrun');
  fs.mkdirSync(folder, { recursive: true });
  const lines = rows.map((row) => `${JSON.stringify(row)}\n`).join('');
  fs.writeFileSync(path.join(folder, `${day}.jsonl`), lines);
}

test('the as-run day shows newest first and exports as a spreadsheet file', async (t) => {
  const studio = await prepareStudio(t, { env });
  const now = Date.now();
  const day = new Date(now).toISOString().slice(0, 10);
  const row = (minutesAgo, fields) => ({ t: now - minutesAgo * 60_000, kind: 'music', ...fields });
  writeAsRun(studio, day, [
    row(30, { code: 'HI-0001', title: 'Café Olé', playedSec: 200, status: 'aired' }),
    row(20, { code: '', title: HOSTILE, playedSec: 100, status: 'aired' }),
    row(15, { title: 'Passed over', status: 'skipped' }),
    row(10, { title: 'Broken file', status: 'error' }),
    row(5, { title: 'Missed', status: 'missed' }),
  ]);
  await studio.start();
  const browser = await startBrowser(t, ['--lang=en-GB']);
  const page = await openPage(browser, studio, '/studio?view=logs', {
    timezoneId: ZONE,
    tolerate: /status of 500/,
    prepare: (p) => p.on('dialog', () => assert.fail('a title ran as script')),
  });
  await page.waitForSelector('.logcard .table');

  assert.deepEqual(await page.locator('.logchips .chip').allTextContents(), [
    '2 items aired',
    '5:00 on air',
    '1 skipped',
    '1 error',
  ]);
  const titles = await page.locator('.logcard tbody td.strong').allTextContents();
  assert.deepEqual(titles, ['Missed', 'Broken file', 'Passed over', HOSTILE, 'Café Olé']);
  assert.equal(await page.locator('.logcard img').count(), 0);
  assert.equal(await page.textContent('.logcard tbody tr:last-child .statepill.live'), 'aired');

  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('button:text-is("Export CSV (Excel)")'),
  ]);
  assert.equal(download.suggestedFilename(), `AsRun_${day}.csv`);
  const file = path.join(tempFolder(t), 'asrun.csv');
  await download.saveAs(file);
  const bytes = fs.readFileSync(file);
  assert.deepEqual(bytes.subarray(0, 3), BOM, 'the byte-order mark is kept');
  assert.ok(bytes.toString('utf8').includes('Café Olé'));

  // The system log keeps the chosen day.
  await page.click('.logs .seg button:text-is("System")');
  await page.waitForSelector('.logmsg');
  assert.equal(await page.inputValue('.logday'), day);

  // A day the studio cannot give a file for is no export.
  await page.click('.logs .seg button:text-is("As-run")');
  await page.route('**/api/asrun.csv*', (route) => route.fulfill({ status: 500, body: 'no' }));
  let downloaded = false;
  page.on('download', () => (downloaded = true));
  await page.click('button:text-is("Export CSV (Excel)")');
  await page.waitForSelector('.toast.error:text-is("Export failed")');
  assert.equal(downloaded, false);
});
