// The devices and Sound Lab screens in Chromium against the real program, on a PulseAudio server of
// the test's own: an operator picks the outputs, turns a card's channels into strips, shapes a voice
// and the on-air sound, and saves presets beside those saved on another page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { PASSWORDS, noSipp, phoneStudio, register } from '../support/phone_peer.mjs';
import { soundServer } from '../support/sound_server.mjs';
import { startStudio, until } from '../support/studio.mjs';

const SINKS = {
  StudioA: { sink: 'studio_a', rate: 48_000, channels: 2 },
  StudioB: { sink: 'studio_b', rate: 48_000, channels: 4 },
};
const noPulse = spawnSync('pulseaudio', ['--version']).error
  ? 'pulseaudio is not installed'
  : false;
// Screenshots for a person to look at, when a folder is given.
const SHOTS = process.env.SOLVANE_SHOTS;

async function shoot(page, name) {
  if (!SHOTS) return;
  for (const [width, height] of [
    [1600, 960],
    [1024, 640],
  ]) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: path.join(SHOTS, `${name}-${width}.png`) });
  }
  await page.setViewportSize({ width: 1600, height: 960 });
}

const snapshot = (studio) => studio.call('studio:snapshot');
const storedDevices = async (studio) => (await studio.call('app:boot')).settings.devices ?? {};

test('an operator wires the sound cards and shapes the sound', { skip: noPulse }, async (t) => {
  const pulse = await soundServer(t, SINKS);
  const studio = await startStudio(t, { audio: true, env: pulse.env });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio');
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.click('#nav [data-view=devices]');

  // The four-channel card's monitor becomes four strips, named on from the strips there are.
  const before = (await snapshot(studio)).strips.length;
  const fourChannels = page.locator('.devcard', { hasText: '4 channels' });
  await fourChannels.getByRole('button', { name: 'Add all channels' }).click();
  await page.waitForSelector('.toast.ok:text-is("4 inputs added to the mixer")');
  const strips = (await snapshot(studio)).strips;
  assert.deepEqual(
    strips.slice(before).map(({ name, input, channel }) => [name, input, channel]),
    [0, 1, 2, 3].map((c) => [before + c ? `Guest ${before + c}` : 'Host', 'Monitor of StudioB', c]),
  );
  const card = strips.at(-1).input;
  const last = before + 3;
  await page.locator('.devices tbody tr').nth(last).waitFor();

  // An input moves to another card and channel.
  const other = (await studio.call('devices:list')).inputs.find(({ name }) => name !== card);
  const lastRow = page.locator('.devices tbody tr').nth(last);
  await lastRow.getByRole('combobox', { name: 'Sound card' }).selectOption(other.name);
  await until(
    async () => (await snapshot(studio)).strips[last].input === other.name,
    'the other card',
  );
  await lastRow.getByRole('combobox', { name: 'Ch' }).selectOption({ value: '1' });
  let seen;
  await until(async () => {
    const strip = (await snapshot(studio)).strips[last];
    seen = strip;
    return strip.input === other.name && strip.channel === 1;
  }, 'the strip on the other card').catch((e) =>
    assert.fail(`${e.message}: ${JSON.stringify(seen)}`),
  );

  // Pressing it again adds nothing: every channel has its strip.
  await fourChannels.getByRole('button', { name: 'Add all channels' }).click();
  await page.waitForSelector('.toast.ok:text-is("0 inputs added to the mixer")');
  assert.equal((await snapshot(studio)).strips.length, before + 4);

  // A strip whose card is not plugged in names that card, not the first one listed.
  await studio.call('strip:add', { name: 'Away', input: 'Unplugged card', role: 'mic' });
  await page.getByRole('button', { name: 'Refresh' }).click();
  const away = page.locator('.devices tbody tr').nth(before + 4);
  await away.waitFor();
  assert.equal(
    await away.getByRole('combobox', { name: 'Sound card' }).inputValue(),
    'Unplugged card',
  );

  // The air goes to outputs 3-4 of the four-channel sink.
  const main = page.locator('.outrow.mon, .outrow.air').first();
  await main.getByRole('combobox', { name: 'System default' }).selectOption('StudioB');
  await page.waitForSelector('.toast.ok:text-is("Outputs updated")');
  await main.getByRole('combobox', { name: 'Output pair' }).selectOption({ label: 'Outputs 3-4' });
  await until(async () => {
    const stored = await storedDevices(studio);
    return stored.main === 'StudioB' && stored.mainPair === 1;
  }, 'the main output stored');
  const cueRow = page.locator('.outrow.cue');
  await cueRow.waitFor();
  assert.equal(await cueRow.getByRole('combobox', { name: 'Not used' }).inputValue(), '');
  await cueRow.getByRole('combobox', { name: 'Not used' }).selectOption('StudioA');
  await page.waitForSelector('.toast.ok:text-is("Outputs updated")');
  assert.equal((await storedDevices(studio)).cue, 'StudioA');
  // The card is drawn again once the new output reports in; a field typed into before that is
  // replaced, and what was typed with it, so the page is waited for until no drawing is due.
  await until(async () => {
    const status = (await snapshot(studio)).audio?.cue;
    return (
      status &&
      status !== 'off' &&
      (await page.locator('.page[aria-busy]').count()) === 0 &&
      (await cueRow.getByText(status, { exact: true }).count())
    );
  }, 'the headphones output reported on screen');

  // A level typed past its field's end stays within it: no blast in the headphones or on air.
  const levels = [
    ['Pre-listen level (dB)', '60', 12, (mix) => mix.monitor.cueLevel],
    ['Dip depth (dB)', '30', 0, (mix) => mix.duck.depth],
  ];
  for (const [label, typed, bounded, stored] of levels) {
    const input = page.getByLabel(label, { exact: true });
    await input.waitFor();
    await input.fill(typed);
    await input.press('Tab');
    await until(async () => stored((await snapshot(studio)).mix) === bounded, label);
    // A snapshot made before the change may still draw the old value once.
    await until(async () => (await input.inputValue()) === String(bounded), `${label} shown`);
  }
  await shoot(page, 'devices');

  // Sound Lab, opened from the strip's preset line on that strip: its compressor and the
  // station's width act at once.
  await page.click('#nav [data-view=soundlab]');
  await page.click('#nav [data-view=studio]');
  const guest = strips[last];
  await page.click(`.strip[data-strip="${guest.id}"] .spreset`);
  await page.waitForSelector(`.soundlab .tabs button.on:text-is("${guest.name}")`);
  const compressor = page.locator('.labcard', { hasText: 'Compressor' });
  await compressor.getByRole('slider', { name: 'Threshold' }).fill('-31');
  await until(
    async () => (await snapshot(studio)).strips[last].proc.comp.threshold === -31,
    'the compressor threshold applied',
  );
  assert.match(await compressor.locator('.gr b').textContent(), /^-?\d+\.\d$/);
  await shoot(page, 'soundlab-strip');
  await page.click('.soundlab .tabs button:text-is("On-air processor")');
  await page.getByRole('slider', { name: 'Stereo width' }).fill('1.4');
  const near = (value) => Math.abs(value - 1.4) < 1e-6;
  await until(async () => near((await snapshot(studio)).master.width), 'the width applied');
  assert.ok(near((await studio.call('app:boot')).settings.master.width));
  await shoot(page, 'soundlab-master');

  // A preset saved on another page after this one loaded survives this page's save.
  await studio.call('presets:save', { master: { 'From the other studio': { width: 0.5 } } });
  await page.getByRole('button', { name: 'Save as preset' }).click();
  await page.getByRole('textbox', { name: 'Preset name' }).fill('Night');
  await page.getByRole('button', { name: 'OK' }).click();
  await page.waitForSelector('.toast.ok:text-is("Preset saved")');
  const custom = (await studio.call('app:boot')).presets.custom.master;
  assert.deepEqual(Object.keys(custom).sort(), ['From the other studio', 'Night']);
  assert.ok(near(custom.Night.width));
  // Both are offered at once, and the preset in use stays chosen.
  const offered = page.getByLabel('Preset', { exact: true });
  const chosen = (await snapshot(studio)).masterPreset;
  assert.deepEqual((await offered.locator('option').allTextContents()).slice(-2), [
    'From the other studio',
    'Night',
  ]);
  assert.equal(await offered.inputValue(), chosen);
  await page.click('#nav [data-view=studio]');
  const mixer = page.getByLabel('Processing preset');
  await until(
    async () => (await mixer.locator('option').allTextContents()).includes('Night'),
    'the mixer offering it',
  );
  assert.equal(await mixer.inputValue(), chosen);
});

test(
  'the talk-over fields read as stored and the phone card follows the lines',
  {
    skip: noSipp,
  },
  async (t) => {
    const { studio, sipPort } = await phoneStudio(t);
    // Stored in single precision: 0.15 comes back as 0.15000000596046448.
    await studio.call('mix:set', { duck: { attack: 0.15, release: 0.9 } });
    const browser = await startBrowser(t);
    const page = await openPage(browser, studio, '/studio');
    await page.waitForSelector('#splash', { state: 'detached' });
    await page.click('#nav [data-view=devices]');

    const field = (label) => page.getByLabel(label, { exact: true });
    const reading = (label) =>
      field(label).evaluate((input) => [input.value, input.validity.valid, input.step]);
    await field('Dip speed (s)').waitFor();
    assert.deepEqual(await reading('Dip speed (s)'), ['0.15', true, '0.05']);
    assert.deepEqual(await reading('Return speed (s)'), ['0.9', true, '0.1']);
    // What is typed is sent, whether or not it lies on the step's grid, and stays valid.
    await field('Dip speed (s)').fill('0.33');
    await field('Dip speed (s)').press('Tab');
    const near = (a, b) => Math.abs(a - b) < 1e-6;
    await until(async () => near((await snapshot(studio)).mix.duck.attack, 0.33), 'the dip speed');
    assert.deepEqual(await reading('Dip speed (s)'), ['0.33', true, '0.05']);
    // The arrows step from the value shown.
    await field('Return speed (s)').press('ArrowUp');
    await field('Return speed (s)').press('Tab');
    await until(async () => near((await snapshot(studio)).mix.duck.release, 1), 'one step up');

    const status = (i) => page.locator('.phset-lines tbody tr').nth(i).locator('td').nth(5);
    const says = (i, text) =>
      until(async () => (await status(i).textContent()) === text, `line ${i + 1}: ${text}`);
    await says(0, 'Waiting for the gateway');
    await says(1, 'Waiting for the gateway');
    assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);
    await says(0, 'Connected (127.0.0.1)');
    await says(1, 'Waiting for the gateway');

    const { cfg } = await studio.call('phone:settings');
    await studio.call('phone:save', { cfg: { ...cfg, enabled: false }, passwords: ['', ''] });
    await says(0, 'Phone lines off');
    await says(1, 'Phone lines off');
  },
);
