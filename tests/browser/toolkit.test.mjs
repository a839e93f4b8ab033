// The toolkit's fader, meter, virtual list and dialogs in Chromium, and its pure helpers in node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { estimateStarts } from '../../assets/js/app/air-times.js';
import { normaliseCarts } from '../../assets/js/app/cart-banks.js';
import { t as translate } from '../../assets/js/i18n.js';
import { cut, fmt } from '../../assets/js/ui/format.js';
import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, until } from '../support/studio.mjs';

test('durations, texts and cuts', () => {
  const durations = [
    [[59.96], '0:59'],
    [[3600], '1:00:00'],
    [[75.34, true], '1:15.3'],
    [[-5], '0:00'],
    [[NaN], '0:00'],
    [[3725.5], '1:02:05'],
  ];
  for (const [args, text] of durations) assert.equal(fmt(...args), text, String(args));
  assert.equal(translate('Imported {n} file(s)', { n: 2 }), 'Imported 2 file(s)');
  assert.equal(translate('{x} and {x}, {y}', { x: '{y}' }), '{y} and {y}, {y}');
  assert.equal(cut('a😀b', 2), 'a😀');
});

test('items shorter than twice the crossfade are each heard for half their length', () => {
  const song = { kind: 'music', duration: 2 };
  const item = (uid) => ({ uid, trackId: 's', type: 'track', state: 'queued' });
  const starts = estimateStarts({
    now: 0,
    deck: { trackId: 's', rem: 2 },
    items: [item('1'), item('2')],
    crossfade: { seconds: 3 },
    trackOf: () => song,
  });
  assert.deepEqual(Object.fromEntries(starts), { 1: 1000, 2: 2000 });
});

test('cart banks are filled out to four banks of twelve pads', () => {
  const pad = { trackId: 'a' };
  const { banks } = normaliseCarts({ banks: [{ name: 'Jingles', pads: [pad] }, { pads: [] }] });
  assert.deepEqual(
    banks.map(({ name }) => name),
    ['Jingles', 'B', 'C', 'D'],
  );
  assert.ok(banks.every(({ pads }) => pads.length === 12));
  assert.equal(banks[0].pads[0], pad);
  assert.equal(normaliseCarts(null).banks.length, 4);
});

test('estimated starts overlap by kind and end at a stop', () => {
  const tracks = {
    a: { kind: 'music', duration: 100 },
    j: { kind: 'jingle', duration: 10 },
    n: { kind: 'news', duration: 60, cueIn: 5 },
  };
  const item = (uid, trackId, type = 'track') => ({ uid, trackId, type, state: 'queued' });
  const starts = estimateStarts({
    now: 0,
    deck: { trackId: 'a', rem: 20 },
    items: [
      item('1', 'j'),
      { uid: 'note', type: 'note', state: 'queued' },
      item('2', 'n'),
      item('3', 'missing'),
      item('4', null, 'stop'),
      item('5', 'a'),
    ],
    crossfade: { seconds: 3, jingleOverlap: 0.5 },
    trackOf: (id) => tracks[id],
  });
  assert.deepEqual(Object.fromEntries(starts), {
    1: 19_500,
    2: 29_000,
    3: 84_000,
    4: 264_000,
  });
});

async function toolkitPage(t, prepare) {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio', { prepare });
  await page.waitForSelector('#splash', { state: 'detached' });
  return page;
}

test('the fader follows the hand, never jumps under it, and takes wheel and keys', async (t) => {
  const page = await toolkitPage(t);
  await page.evaluate(async () => {
    const { fader } = await import('/ui/js/ui.js');
    window.levels = [];
    const stand = document.createElement('div');
    stand.style.cssText = 'position:fixed;left:40px;top:80px;height:316px;display:flex;z-index:50';
    window.testFader = fader(0, (db) => window.levels.push(db), 'Probe');
    stand.append(window.testFader);
    document.body.append(stand);
  });
  const levels = () => page.evaluate(() => window.levels.splice(0));
  // The studio screen behind has faders of its own.
  const probe = '.fader[aria-label="Probe"]';
  const shown = () => page.textContent(`${probe} .val`);
  const fader = page.locator(probe);
  const box = await fader.boundingBox();
  const cap = await page.locator(`${probe} .cap`).boundingBox();
  const travel = box.height - 16;
  assert.equal(await shown(), '0.0');
  // 0 dB sits at (60 / 70) ^ 1.6 of the travel.
  const capCentre = cap.y + cap.height / 2;
  assert.ok(Math.abs(box.y + 8 + (1 - (60 / 70) ** 1.6) * travel - capCentre) < 1);

  // Taking the cap a little off its centre moves nothing until the hand moves.
  await page.mouse.move(cap.x + cap.width / 2, capCentre + 5);
  await page.mouse.down();
  await page.mouse.move(cap.x + cap.width / 2, capCentre + 5);
  assert.deepEqual(await levels(), []);
  await page.mouse.move(cap.x + cap.width / 2, box.y + box.height + 40);
  await page.mouse.up();
  assert.deepEqual((await levels()).at(-1), -90);
  assert.equal(await shown(), '-∞');

  // A press on the track jumps there; with Shift the drag is geared down to a quarter.
  const x = box.x + 6;
  const yAt = (position) => box.y + 8 + (1 - position) * travel;
  await page.mouse.click(x, yAt((60 / 70) ** 1.6));
  assert.ok(Math.abs((await levels()).at(-1)) <= 0.2);
  await page.keyboard.down('Shift');
  await page.mouse.move(x, yAt(0.5));
  await page.mouse.down();
  await page.mouse.move(x, yAt(0.5) - travel * 0.2);
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const geared = (await levels()).at(-1);
  const expected = -60 + ((60 / 70) ** 1.6 + 0.05) ** (1 / 1.6) * 70;
  assert.ok(Math.abs(geared - expected) < 0.2, `${geared} near ${expected}`);

  // Keys, wheel and double click.
  await fader.dblclick();
  await levels();
  await fader.focus();
  const keys = [
    ['ArrowUp', 1],
    ['Shift+ArrowDown', 0.9],
    ['End', -90],
    ['Home', 0],
  ];
  for (const [key, db] of keys) {
    await page.keyboard.press(key);
    assert.deepEqual(await levels(), [db], key);
  }
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, -100);
  assert.deepEqual(await levels(), [0.5, 1]);
  for (let i = 0; i < 12; i++) await page.keyboard.press('ArrowUp');
  assert.equal((await levels()).at(-1), 10);
  assert.equal(await shown(), '+10.0');

  // Right after a step, a snapshot still holding the level before it does not throw the fader back;
  // the studio's value is shown after that, but not reported back, and not while the hand holds it.
  await page.keyboard.press('ArrowDown');
  await page.evaluate(() => window.testFader.setValue(10));
  assert.equal(await shown(), '+9.0');
  await until(async () => {
    await page.evaluate(() => window.testFader.setValue(-12.34));
    return (await shown()) === '-12.3';
  }, 'the studio value after the step');
  assert.deepEqual(await levels(), [9]);
  const held = await page.locator(`${probe} .cap`).boundingBox();
  await page.mouse.move(held.x + held.width / 2, held.y + held.height / 2);
  await page.mouse.down();
  await page.evaluate(() => window.testFader.setValue(6));
  assert.equal(await shown(), '-12.3');
  await page.mouse.up();
  assert.deepEqual(await levels(), []);
});

test('the meter holds its peak for a second and a half', async (t) => {
  const page = await toolkitPage(t, (p) => p.clock.install());
  await page.evaluate(async () => {
    const { Meter } = await import('/ui/js/ui.js');
    const well = document.createElement('div');
    well.className = 'meter';
    well.style.cssText = 'position:fixed;left:20px;top:80px;height:254px;z-index:50';
    document.body.append(well);
    window.testMeter = new Meter(well);
    const canvas = well.querySelector('canvas');
    window.meterSized = () => canvas.width > 0;
    // Rows of the canvas that hold the peak line: where white or red is painted above the lit part.
    window.peakRows = () => {
      const { width, height } = canvas;
      const pixels = canvas.getContext('2d').getImageData(width / 2, 0, 1, height).data;
      const rows = [];
      for (let y = 0; y < height; y++) if (pixels[y * 4 + 3] === 255) rows.push(y);
      return rows;
    };
  });
  await until(() => page.evaluate(() => window.meterSized()), 'the sized canvas');
  const frame = (db) => page.evaluate((level) => window.testMeter.draw(level), db);
  const topLitRow = () => page.evaluate(() => window.peakRows()[0]);
  await frame(0);
  const atZero = await topLitRow();
  assert.ok(atZero > 0);
  for (let i = 0; i < 20; i++) await frame(-120);
  assert.equal(await topLitRow(), atZero, 'the peak line stays while the level falls');
  await page.clock.runFor(1600);
  await frame(-120);
  assert.notEqual(await topLitRow(), atZero, 'the held peak is let go');
});

test('a virtual list of 50,000 rows keeps only those in view in the page', async (t) => {
  const page = await toolkitPage(t);
  await page.evaluate(async () => {
    const { vlist, h } = await import('/ui/js/ui.js');
    const box = h('div', { class: 'vlist', style: { position: 'fixed', inset: '60px 0 0 0' } });
    document.body.append(box);
    const items = Array.from({ length: 50_000 }, (_, i) => `Track ${i}`);
    window.testList = vlist(box, 46, (text) => h('div', { class: 'probe-row' }, text));
    window.testList.set(items);
    window.testBox = box;
  });
  const rows = () => page.locator('.probe-row').allTextContents();
  const inView = Math.ceil((960 - 60) / 46);
  let shown = await rows();
  assert.ok(shown.length <= inView + 12, `${shown.length} rows`);
  assert.equal(shown[0], 'Track 0');
  await page.evaluate(() => (window.testBox.scrollTop = window.testBox.scrollHeight));
  await page.waitForSelector('.probe-row:text-is("Track 49999")');
  shown = await rows();
  assert.ok(shown.length <= inView + 12, `${shown.length} rows at the end`);
});

test('dialogs keep Escape to themselves and show outside text as text', async (t) => {
  const page = await toolkitPage(t);
  const hostile = '<img src=x onerror=alert(1)>';
  page.on('dialog', () => assert.fail('a script of the text ran'));
  const answer = page.evaluate(async (text) => {
    const { promptBox, toast } = await import('/ui/js/ui.js');
    toast(text, 'error');
    return promptBox(text, text, text);
  }, hostile);
  await page.waitForSelector('.modal input');
  assert.equal(await page.textContent('.modal-h h2'), hostile);
  assert.equal(await page.textContent('.toast.error'), hostile);
  assert.equal(await page.locator('img').count(), 0);
  await page.keyboard.press('Escape');
  assert.equal(await answer, null);
  assert.equal(await page.locator('.toast:text-is("Press Esc again to stop playback")').count(), 0);

  const typed = page.evaluate(async () => (await import('/ui/js/ui.js')).promptBox('Name', 'N'));
  await page.fill('.modal input', 'Morning show');
  await page.keyboard.press('Enter');
  assert.equal(await typed, 'Morning show');
  assert.equal(await page.locator('.scrim').count(), 0);

  // Enter in a field that tells its edit on "change" saves what was typed, not what was there.
  const saved = page.evaluate(async () => {
    const { modal, textInput, numberInput, field } = await import('/ui/js/ui.js');
    const copy = { name: 'Old', minutes: 5 };
    return new Promise((resolve) => {
      modal({
        title: 'Edit',
        body: [
          field(
            'Name',
            textInput(copy.name, (value) => (copy.name = value)),
          ),
          field(
            'Minutes',
            numberInput(copy.minutes, (value) => (copy.minutes = value)),
          ),
        ],
        actions: [{ label: 'Save', kind: 'primary', onClick: () => resolve({ ...copy }) }],
      });
    });
  });
  await page.fill('.modal input[type=text]', 'Drive time');
  await page.fill('.modal input[type=number]', '45');
  await page.keyboard.press('Enter');
  assert.deepEqual(await saved, { name: 'Drive time', minutes: 45 });
});
