// The phone desk in Chromium against the real program, with SIPp as the GSM gateway: every line
// state from the desk's buttons, the headset, the dial pad, and the studio's settings card.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { peakDb } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import {
  PASSWORDS,
  callIn,
  freeUdpPorts,
  line,
  noSipp,
  phoneStudio,
  register,
  rtpPeer,
  sipp,
} from '../support/phone_peer.mjs';
import { until } from '../support/studio.mjs';

const QUIET_DB = -50;
const VOICE_DB = -30;

const card = (page, index) => page.locator(`.phd .phl[data-line="${index}"]`);
const inState = (page, index, kind) =>
  page.waitForSelector(`.phd .phl[data-line="${index}"].${kind}`);
const lineStatus = async (studio, index) => (await studio.call('phone:status')).lines[index];

test('the phone desk drives every line state', { skip: noSipp }, async (t) => {
  const gatewayPort = await freeUdpPorts();
  const { studio, sipPort, rtpBase } = await phoneStudio(t, {
    lines: [line('Line 1', 'line1'), line('Desk', 'line2', `127.0.0.1:${gatewayPort}`)],
  });
  assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/producer', {
    cookie: await studio.pair('producer', 'Desk producer'),
  });
  await page.waitForSelector('#splash', { state: 'detached' });
  await inState(page, 0, 'st-idle');

  // A ringing call is refused, then the next one answered.
  let ended = callIn(t, sipPort, { user: 'line1', media: 9, codec: 0, caller: '0241110000' });
  await inState(page, 0, 'st-ringing');
  await page.waitForSelector('body.phone-ringing');
  await card(page, 0).locator('button:has-text("Reject")').click();
  await inState(page, 0, 'st-idle');
  assert.equal(await page.locator('body.phone-ringing').count(), 0);
  await ended;

  const peer = await rtpPeer(t, { hz: 500 });
  ended = callIn(t, sipPort, { user: 'line1', media: peer.port, codec: 0, caller: '0241110001' });
  await inState(page, 0, 'st-ringing');
  await card(page, 0).locator('button:has-text("Answer")').click();
  await inState(page, 0, 'st-up');
  // The caller's level comes in place: the card built for this state stays.
  await card(page, 0).evaluate((element) => (element.dataset.built = 'up'));
  peer.play(rtpBase);
  const level = () =>
    card(page, 0)
      .locator('.phl-lv .rx')
      .evaluate((bar) => Number(getComputedStyle(bar).getPropertyValue('--v')));
  await until(async () => (await level()) > 0, 'the caller level on the card');
  assert.equal(await card(page, 0).getAttribute('data-built'), 'up');
  for (const [label, mode] of [
    ['Hold', 'hold'],
    ['Ready', 'ready'],
    ['ON AIR', 'air'],
    ['Talk', 'talk'],
  ]) {
    await card(page, 0).locator(`.phl-modes button:has-text("${label}")`).click();
    await inState(page, 0, `m-${mode}`);
    assert.equal((await lineStatus(studio, 0)).mode, mode);
  }

  // In talk the caller hears nothing from an idle studio until the headset speaks to them.
  const callerPeak = () => {
    const heard = peer.heard(1);
    return heard ? peakDb(heard) : null;
  };
  await until(() => callerPeak() !== null && callerPeak() < QUIET_DB, 'silence for the caller');
  await card(page, 0).locator('button:has-text("Pick up")').click();
  await until(() => callerPeak() > VOICE_DB, "the producer's voice at the caller");
  await card(page, 0).locator('button:has-text("Put down")').click();

  // Picked up from hold: the line goes to talk, and "Put down" stays after the call has ended.
  await card(page, 0).locator('.phl-modes button:has-text("Hold")').click();
  await inState(page, 0, 'm-hold');
  await card(page, 0).locator('button:has-text("Pick up")').click();
  await inState(page, 0, 'm-talk');
  await until(async () => (await lineStatus(studio, 0)).pickedUp, 'the headset on the line');
  await card(page, 0).locator('button:has-text("Hang up")').click();
  await inState(page, 0, 'st-idle');
  assert.equal(await ended, 0, 'the caller got the BYE');
  await card(page, 0).locator('button:has-text("Put down")').click();
  await until(async () => !(await lineStatus(studio, 0)).pickedUp, 'the headset put down');
  await card(page, 0).locator('button:has-text("Dial on this line")').waitFor();

  // The dial pad keeps what can be dialled, refuses a short number and calls on the chosen line.
  const number = page.locator('.phd-num');
  await number.fill('12');
  await page.click('.phd-dial button:has-text("Call")');
  await page.waitForSelector('.toast.warn:text-is("Type a phone number")');
  await number.fill('');
  await number.type('+44 (161) 496-0000 1234 5678 9012 3456');
  assert.equal(await number.inputValue(), '+44161496000012345678901');
  // Nobody answers at the gateway yet: the call being placed is cancelled from its card.
  await card(page, 1).locator('button:has-text("Dial on this line")').click();
  await page.click('.phd-dial button:has-text("Call")');
  await page.waitForSelector('.toast:text-is("Calling +44161496000012345678901…")');
  await inState(page, 1, 'st-calling');
  assert.equal(await number.inputValue(), '');
  await card(page, 1).locator('button:has-text("Cancel")').click();
  await inState(page, 1, 'st-idle');

  await number.type('+44161496000012345678901');
  const far = await rtpPeer(t, { hz: 700 });
  const called = sipp(t, 'called', [
    ...['-p', gatewayPort, '-i', '127.0.0.1', '-timeout', '60s'],
    ...['-key', 'media', far.port, '-key', 'codec', 0],
  ]);
  await page.selectOption('.phd-dial select', 'Line 1');
  await page.selectOption('.phd-dial select', 'Desk');
  await page.click('.phd-dial button:has-text("Call")');
  await inState(page, 1, 'st-up');
  assert.equal((await lineStatus(studio, 1)).number, '+44161496000012345678901');
  await card(page, 1).locator('button:has-text("Hang up")').click();
  await inState(page, 1, 'st-idle');
  assert.equal(await called, 0);

  // Lines off: the full desk says how to switch them on, and offers no dial pad.
  const { cfg } = await studio.call('phone:settings');
  await studio.call('phone:save', { cfg: { ...cfg, enabled: false }, passwords: [] });
  await page.waitForSelector('.phd p:has-text("Phone lines are off")');
  assert.equal(await page.locator('.phd-dial').count(), 0);
});

test('the settings card keeps, types and drops line passwords', { skip: noSipp }, async (t) => {
  const { studio, sipPort } = await phoneStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio?view=devices');
  await page.waitForSelector('.phset-lines');
  const rows = page.locator('.phset-lines tbody tr');
  const passwordOf = (row) => rows.nth(row).locator('input[type=password]');
  assert.equal(await passwordOf(0).getAttribute('placeholder'), '•••••• (kept)');

  await page.click('button:has-text("Add a line")');
  await until(async () => (await rows.count()) === 3, 'the third line');
  assert.equal(await passwordOf(2).getAttribute('placeholder'), 'at least 8 characters');
  await passwordOf(2).fill('third-line-pw');
  // Removing the middle line saves at once: the third line's typed password moves up with it.
  await rows.nth(1).locator('button[aria-label="Remove line"]').click();
  await page.waitForSelector('.toast.ok:text-is("Phone settings saved")');
  await until(async () => (await rows.count()) === 2, 'the line removed');
  const { cfg, passwordSet } = await studio.call('phone:settings');
  assert.deepEqual(
    cfg.lines.map(({ user }) => user),
    ['line1', 'line3'],
  );
  assert.deepEqual(passwordSet, [true, true]);
  assert.equal(await register(t, sipPort, 'line3', 'third-line-pw'), 0);
  assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);

  // A short password is refused and nothing of that save is stored.
  await passwordOf(0).fill('short');
  await page.fill('.phset-lines tbody tr:nth-child(1) input[aria-label="Line name"]', 'Renamed');
  await page.press('.phset-lines tbody tr:nth-child(1) input[aria-label="Line name"]', 'Tab');
  await page.click('button:has-text("Save phone settings")');
  await page.waitForSelector('.toast.error:text-is("Line 1 password: use at least 8 characters")');
  assert.equal((await studio.call('phone:settings')).cfg.lines[0].name, 'Line 1');
});
