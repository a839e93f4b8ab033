// The planning screens in Chromium against the real program: an event made in the week planner
// fires and shows in the programme guide, and a campaign made on the commercials screen airs,
// opens its certificate and exports a CSV that spreadsheets read with its accents.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { bookedPlays } from '../../assets/js/views/ads/booking.js';
import { publicBase } from '../../assets/js/views/guide/addresses.js';
import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { asRun, prepareStudio, tempFolder, until } from '../support/studio.mjs';
import { NOON_OFFSET_HOURS, NOON_ZONE, noonLocal } from '../support/zone.mjs';

const HOUR = 3_600_000;
const HOSTILE = '<img src=x onerror=alert(1)>';

// Studio and browser share a zone where it is about noon, so no step of a test crosses midnight.
const dateOf = (ms) => noonLocal(ms).slice(0, 10);
const clockOf = (ms, length = 8) => noonLocal(ms).slice(11, 11 + length);
/** Monday = 0, as the planner's columns and the guide's days count. */
const weekdayOf = (ms) => (new Date(ms + NOON_OFFSET_HOURS * HOUR).getUTCDay() + 6) % 7;

test('the guide names the listener server, and a campaign tells what it books', () => {
  const lan = { addresses: ['192.168.1.20'], ports: { public: 8123 } };
  const addresses = [
    [{ server: { publicHost: 'radio.example' } }, 'studio.lan', 'http://radio.example'],
    [{ server: { publicHost: ' https://radio.example/ ' } }, 'studio.lan', 'https://radio.example'],
    [lan, '127.0.0.1', 'http://192.168.1.20:8123'],
    [lan, 'studio.lan', 'http://studio.lan:8123'],
    [{ addresses: [] }, 'localhost', 'http://localhost:8000'],
  ];
  for (const [state, hostname, base] of addresses) {
    assert.equal(publicBase(state, { hostname }), base, JSON.stringify(state));
  }
  const campaign = { start: '2026-01-02', end: '2026-01-05', days: [0], times: [] };
  const bookings = [
    [
      { ...campaign, mode: 'perDay', perDay: 4 },
      { a: 1, b: 4, c: 4 },
    ],
    [
      { ...campaign, mode: 'times', times: ['07:00', '12:00'], days: [0, 4] },
      { a: 2, b: 2, c: 4 },
    ],
    [
      { ...campaign, start: '2026-03-23', end: '2026-04-05', days: [6], perDay: 1 },
      { a: 2, b: 1, c: 2 },
    ],
    [
      { ...campaign, end: '2026-01-01', perDay: 3 },
      { a: 0, b: 3, c: 0 },
    ],
  ];
  for (const [booked, counts] of bookings) assert.deepEqual(bookedPlays(booked), counts);
});

async function planningStudio(t, zoneId = NOON_ZONE) {
  const media = tempFolder(t);
  const track = async (id, seconds, fields) => ({
    id,
    path: await makeTone(path.join(media, `${id}.wav`), { seconds }),
    duration: seconds,
    artist: '',
    playable: true,
    missing: false,
    ...fields,
  });
  const tracks = [
    await track('song', 60, { kind: 'music', category: 'Hits', code: 'HL-0001', artist: 'Ama' }),
    await track('spot', 2, { kind: 'advert', category: 'Adverts', code: 'AD-0001' }),
  ];
  tracks[0].title = 'Morning Light';
  tracks[1].title = 'Crème <Brûlée> Bakery';
  const studio = await prepareStudio(t, {
    env: { TZ: zoneId },
    documents: {
      library: { tracks: Object.fromEntries(tracks.map((each) => [each.id, each])) },
      settings: { normalize: { on: false }, autoDj: { enabled: false } },
    },
  });
  await studio.start();
  return studio;
}

async function openScreen(browser, studio, target, options = {}) {
  const page = await openPage(browser, studio, target, { timezoneId: NOON_ZONE, ...options });
  page.on('dialog', (dialog) => dialog.dismiss());
  await page.waitForSelector('#splash', { state: 'detached' });
  return page;
}

const modal = (page) => page.locator('.modal');
const fieldOf = (page, label) =>
  modal(page).locator('label.f', { has: page.locator(`span:text-is("${label}")`) });

test('the planner offers every action its target, and its event fires and shows in the guide', async (t) => {
  const studio = await planningStudio(t);
  const show = await studio.call('playlist:save', {
    name: 'Morning Show',
    items: [{ trackId: 'song' }],
  });
  const other = await studio.call('playlist:save', {
    name: 'B-sides',
    items: [{ trackId: 'song' }],
  });
  const stream = await studio.call('outputs:save', {
    o: { name: 'Main stream', platform: 'icecast' },
  });
  const logger = await studio.call('outputs:save', { o: { name: 'Logger', platform: 'record' } });
  const line = await studio.call('remote:save', { r: { name: 'OB van', kind: 'srt' } });
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/scheduler');
  page.on('dialog', () => assert.fail('a name ran as script'));

  // Each action: what its target offers, what is chosen on screen, and what is stored.
  const playlists = [
    [show.id, 'Morning Show'],
    [other.id, 'B-sides'],
  ].sort(([a], [b]) => a.localeCompare(b));
  const cases = [
    ['playlist', { options: playlists.map(([, name]) => name) }, playlists[0][0]],
    [
      'track',
      { options: ['AD-0001 · Crème <Brûlée> Bakery', 'HL-0001 · Ama – Morning Light'] },
      'spot',
    ],
    ['category', { options: ['Adverts', 'Hits'], choose: 'Hits' }, 'Hits'],
    ['mic_preset', { shown: 'Heavy Radio Voice' }, 'Heavy Radio Voice'],
    ['remote_on', { options: ['OB van'] }, line.id],
    ['remote_off', { options: ['OB van'] }, line.id],
    ['stream_start', { switches: ['Main stream'], tick: 'Main stream' }, stream.id],
    ['stream_stop', { switches: ['Main stream'] }, ''],
    ['record_start', { switches: ['Logger'], tick: 'Logger' }, logger.id],
    ['record_stop', { switches: ['Logger'] }, ''],
    ['autodj', { none: true }, ''],
    ['live_show', { none: true }, ''],
    ['stop', { none: true }, ''],
  ];
  const later = dateOf(Date.now() + 40 * 24 * HOUR);
  for (const [action, target] of cases) {
    await page.click('.page-h .btn.primary');
    await fieldOf(page, 'Event name').locator('input').fill(`Event ${action}`);
    await fieldOf(page, 'Action').locator('select').selectOption(action);
    const field = fieldOf(page, 'Target');
    if (target.none) assert.equal(await field.count(), 0, `${action} has no target`);
    if (target.options) {
      assert.deepEqual(await field.locator('option').allTextContents(), target.options, action);
    }
    if (target.choose) await field.locator('select').selectOption(target.choose);
    if (target.shown) {
      const select = field.locator('select');
      assert.equal(await select.evaluate((s) => s.selectedOptions[0].text), target.shown);
    }
    if (target.switches) {
      assert.deepEqual(await field.locator('label.row').allTextContents(), target.switches);
    }
    if (target.tick) await field.locator(`label.row:has-text("${target.tick}") .switch`).click();
    await fieldOf(page, 'Starts on').locator('input').fill(later);
    await modal(page).locator('.btn.primary:text-is("Create event")').click();
    await page.waitForSelector(`.sch-ev:has-text("Event ${action}")`);
  }
  const stored = Object.fromEntries(
    (await studio.call('schedule:list')).map((event) => [event.name, event.target]),
  );
  for (const [action, , target] of cases) assert.equal(stored[`Event ${action}`], target, action);

  // A weekly event needs a day; without one nothing is sent.
  await page.click('.page-h .btn.primary');
  await fieldOf(page, 'Event name').locator('input').fill('No day');
  await fieldOf(page, 'Repeat').locator('select').selectOption('weekly');
  await modal(page).locator('.btn.primary').click();
  await page.waitForSelector('.toast.warn:text-is("Pick at least one day")');
  await page.keyboard.press('Escape');

  // A show for now fires at once: its playlist goes on air.
  const name = `Breakfast ${HOSTILE}`;
  const startedAt = Date.now() - 3000;
  await page.click('.page-h .btn.primary');
  await fieldOf(page, 'Event name').locator('input').fill(name);
  await fieldOf(page, 'Target').locator('select').selectOption({ label: 'Morning Show' });
  await fieldOf(page, 'Start time').locator('input').fill(clockOf(startedAt));
  await fieldOf(page, 'Presenter / host').locator('input').fill('Kofi & Esi');
  await modal(page).locator('.btn.primary:text-is("Create event")').click();
  await page.waitForSelector('.toast.ok:text-is("Schedule saved")');
  const { id } = (await studio.call('schedule:list')).find((event) => event.name === name);
  await until(
    () => studio.document('schedule')?.fired?.[`${id}@${dateOf(startedAt)}`],
    'the show marked as fired',
  );
  await studio.screen.snapshot(({ rundown }) =>
    rundown.some((item) => item.trackId === 'song' && item.state === 'playing'),
  );

  // The calendar draws it in today's column, at its time.
  const block = page.locator('.evblk', { hasText: 'Breakfast' });
  assert.equal(await block.getAttribute('title'), `${name} — ${clockOf(startedAt, 5)}`);
  const column = await page.locator('.week-h > div').nth(weekdayOf(startedAt)).boundingBox();
  const drawn = await block.boundingBox();
  assert.ok(drawn.x > column.x && drawn.x + drawn.width < column.x + column.width);

  // The guide shows it on today, with its host, and prints the week.
  await page.click('.nav button:text-is("Program guide")');
  const day = page.locator('.gday').nth(weekdayOf(startedAt));
  const item = day.locator('.gshow', { hasText: 'Breakfast' });
  await item.waitFor();
  assert.equal(await item.locator('b').textContent(), name);
  assert.match(await item.textContent(), /with Kofi & Esi/);
  assert.equal(await page.locator('.gweek img').count(), 0);
  const { addresses } = await studio.call('app:boot');
  const base = `http://${addresses[0] ?? '127.0.0.1'}:${studio.publicPort}`;
  assert.equal(await page.locator('.urlrow code').first().textContent(), `${base}/guide`);
  await page.click('.page-h .btn.primary:has-text("Print")');
  const printed = page.frameLocator('iframe.gprint');
  await printed.locator(`text=${name}`).first().waitFor();

  // A click on the show leads back to the planner.
  await item.click();
  await page.waitForSelector('.sched');
});

test('a campaign made on screen airs, opens its certificate and keeps the mark of its CSV', async (t) => {
  const studio = await planningStudio(t);
  await studio.call('rundown:insert', { items: [{ trackId: 'song' }] });
  await studio.call('deck:next');
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/traffic', {
    cookie: await studio.pair('traffic'),
  });

  // Without a client the campaign editor sends one to the client editor first.
  await page.click('.page-h .btn.primary:has-text("New campaign")');
  await page.waitForSelector('.toast.warn:text-is("Add the client first")');
  await fieldOf(page, 'Business name').locator('input').fill(`Crème ${HOSTILE}`);
  await modal(page).locator('.btn.primary:text-is("Save")').click();
  await page.waitForSelector(`.ads-client b:text-is("Crème ${HOSTILE}")`);

  // A spot at exact times: the booking is told before it is saved.
  await page.click('.page-h .btn.primary:has-text("New campaign")');
  await fieldOf(page, 'Campaign name').locator('input').fill('Winter sale');
  await fieldOf(page, 'Spots (audio)').locator('select').selectOption('spot');
  await modal(page).locator('.chiprow:has-text("Crème <Brûlée> Bakery")').waitFor();
  await modal(page).locator('.seg button:text-is("Exact times")').click();
  const airAt = clockOf(Date.now(), 5);
  await fieldOf(page, 'Air times').locator('input[type=time]').fill(airAt);
  await modal(page).locator(`.ads-times .chip:has-text("${airAt}")`).waitFor();
  await modal(page).locator('label.row:has-text("Play at exactly") .switch').click();
  assert.equal(
    await modal(page).locator('.banner.info').textContent(),
    '30 days on air × 1 = 30 plays booked',
  );
  await modal(page).locator('.btn.primary:text-is("Save campaign")').click();
  await page.waitForSelector('.toast.ok:text-is("Campaign saved")');
  await page.waitForSelector('.ads-campaigns td:has-text("Winter sale")');
  const aired = await until(
    () => asRun(studio).find((entry) => entry.status === 'aired' && entry.ad),
    'the spot on air',
  );
  assert.equal(aired.trackId, 'spot');

  // Today's log shows the break as played; playing it again asks first.
  await page.click('.ads-tabs button:text-is("Today’s breaks")');
  const block = page.locator(`.brk.done[data-brk="${aired.ad.breakId}"]`);
  await block.locator('.btn:has-text("Play again")').click();
  await page.waitForSelector('.modal:has-text("This break has already played. Play it again?")');
  await page.keyboard.press('Escape');

  // The certificate opens in a window of its own.
  await page.click('.ads-tabs button:text-is("Campaigns")');
  const [certificate] = await Promise.all([
    page.context().waitForEvent('page'),
    page.click('.ads-campaigns .btn:has-text("Proof")'),
  ]);
  await certificate.waitForLoadState();
  assert.match(await certificate.textContent('body'), /Certificate of Broadcast/);
  assert.match(await certificate.textContent('body'), /Crème <Brûlée> Bakery/);

  // The report lists what aired, and its CSV keeps the byte-order mark.
  const [today, weekOn] = [dateOf(Date.now()), dateOf(Date.now() + 6 * 24 * HOUR)];
  await page.click('.ads-tabs button:text-is("Client reports")');
  await page.click('.btn:has-text("Proof of broadcast")');
  await page.waitForSelector('.ads-count:text-is("1 aired · 0 missed")');
  assert.equal(await page.locator('.ads-rows .statepill.live').textContent(), 'Aired');
  const [download] = await Promise.all([
    page.waitForEvent('download'),
    page.click('.btn:has-text("Export to Excel (CSV)")'),
  ]);
  assert.equal(download.suggestedFilename(), `ProofOfBroadcast_${today}_${weekOn}.csv`);
  const bytes = fs.readFileSync(await download.path());
  assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.ok(bytes.toString('utf8').includes('"Crème <Brûlée> Bakery"'));
});

/** The day columns (0 = Monday) in which the calendar draws the blocks of an event. */
async function columnsOf(page, name) {
  const days = await page
    .locator('.week-h > div')
    .evaluateAll((cells) => cells.map((cell) => cell.getBoundingClientRect()));
  const blocks = await page
    .locator(`.evblk[title^="${name} —"]`)
    .evaluateAll((all) => all.map((block) => block.getBoundingClientRect()));
  const columnOf = (box) => days.findIndex((day) => box.left > day.left && box.right < day.right);
  return blocks.map(columnOf).sort();
}

test('weeks with a clock change keep their seven days and their last hour', async (t) => {
  const berlin = 'Europe/Berlin';
  const studio = await planningStudio(t, berlin);
  const daily = { name: 'Night', repeat: 'daily', time: '00:30', durationMin: 20 };
  const sunday = { name: 'Late', repeat: 'weekly', days: [0], time: '23:30', durationMin: 20 };
  for (const event of [daily, sunday]) {
    await studio.call('schedule:upsert', { ...event, action: 'autodj', startDate: '2026-01-01' });
  }
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/scheduler', {
    timezoneId: berlin,
    // A Thursday of the week whose Sunday has 25 hours.
    prepare: (fresh) => fresh.clock.setFixedTime(new Date('2026-10-22T12:00:00+02:00')),
  });
  const everyDay = [0, 1, 2, 3, 4, 5, 6];
  const expectWeek = async (first, last) => {
    await page.waitForSelector(`.week-span:text-is("${first} – ${last} 2026")`);
    // The blocks are laid out after the heading, so their places settle a moment later.
    const placed = async () => ({
      night: await columnsOf(page, 'Night'),
      late: await columnsOf(page, 'Late'),
    });
    const want = JSON.stringify({ night: everyDay, late: [6] });
    await until(
      async () => JSON.stringify(await placed()) === want,
      'the blocks in their days',
    ).catch(() => {});
    assert.deepEqual(await placed(), { night: everyDay, late: [6] });
  };
  await expectWeek('Oct 19', 'Oct 25');
  await page.click('.week-tools .btn:has-text("Next")');
  await expectWeek('Oct 26', 'Nov 1');
  await page.click('.week-tools .btn:has-text("Prev")');
  await expectWeek('Oct 19', 'Oct 25');

  // The week whose Sunday has 23 hours ends before Monday's first show.
  await page.clock.setFixedTime(new Date('2026-03-26T12:00:00+01:00'));
  await page.click('.week-tools .btn:text-is("This week")');
  await expectWeek('Mar 23', 'Mar 29');
});

/** A page served over plain HTTP, as on a network computer: no clipboard API. */
function plainHttpPage() {
  Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined });
  const copy = document.execCommand.bind(document);
  document.execCommand = (command) => {
    window.copied = document.activeElement?.value;
    return copy(command);
  };
}

test('the guide copies an address on a page without the clipboard API', async (t) => {
  const studio = await prepareStudio(t);
  await studio.start();
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/studio?view=guide', {
    prepare: (p) => p.addInitScript(plainHttpPage),
  });
  const row = page.locator('.urlrow', { hasText: 'Program guide page' });
  const address = await row.locator('code').textContent();
  await row.locator('button').click();
  await page.waitForSelector('.toast.ok:text-is("Copied")');
  assert.equal(await page.evaluate(() => window.copied), address);
});

test('a break clock being edited stays when another computer changes the commercials', async (t) => {
  const studio = await prepareStudio(t);
  await studio.start();
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/studio?view=ads');
  const breaks = page.locator('.ads-break');
  const clients = () => page.evaluate(() => window.__app.views.ads.data.clients.length);
  await page.click('[role=tab]:text-is("Break clock")');
  const stored = await breaks.count();
  await page.click('button:text-is("Add break")');

  await studio.call('ads:saveClient', { client: { name: 'Corner Market' } });
  await until(async () => (await clients()) === 1, 'the data read again');
  assert.equal(await breaks.count(), stored + 1, 'the unsaved break is kept');

  await page.click('[role=tab]:text-is("Clients")');
  await page.click('[role=tab]:text-is("Break clock")');
  assert.equal(await breaks.count(), stored, 'shown again, the tab draws the stored clock');
});
