// The producer's screen in Chromium against the real program: a producer answers a ringing line,
// screens the caller and cues the host, and the presenter puts the call on air; the board, the
// contacts and the cue list as the producer works them.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import {
  PASSWORDS,
  callIn,
  noSipp,
  phoneStudio,
  register,
  rtpPeer,
} from '../support/phone_peer.mjs';
import { startStudio, until } from '../support/studio.mjs';

const HOSTILE = '<img src=x onerror=alert(1)>';

async function openScreen(browser, studio, target, role) {
  const cookie = role ? await studio.pair(role, `${role} desk`) : studio.cookie;
  const page = await openPage(browser, studio, target, { cookie });
  page.on('dialog', () => assert.fail('a text ran as script'));
  await page.waitForSelector('#splash', { state: 'detached' });
  return page;
}

const column = (page, status) => page.locator(`.cb-col[data-status="${status}"]`);
const lineOne = async (studio) => (await studio.call('phone:status')).lines[0];

test(
  'a producer screens a caller and cues the host, who puts the call on air',
  { skip: noSipp },
  async (t) => {
    const { studio, sipPort, rtpBase } = await phoneStudio(t);
    assert.equal(await register(t, sipPort, 'line1', PASSWORDS[0]), 0);
    const browser = await startBrowser(t);
    const producer = await openScreen(browser, studio, '/producer', 'producer');
    const presenter = await openScreen(browser, studio, '/presenter', 'presenter');
    const studioPage = await openScreen(browser, studio, '/studio');

    const peer = await rtpPeer(t, { hz: 500 });
    const ended = callIn(t, sipPort, {
      user: 'line1',
      media: peer.port,
      codec: 0,
      caller: '0244123456',
    });
    await producer.waitForSelector('.toast:text-is("Line 1 is ringing: Caller 0244123456")');
    // The studio's producer button calls for attention before its screen was ever opened.
    await studioPage.waitForSelector('body.phone-ringing .nav [data-view="producer"]');
    assert.equal(await studioPage.locator('.pr-grid').count(), 0);
    await producer.click('.phl.st-ringing button:has-text("Answer")');
    await producer.waitForSelector('.phl.st-up.m-talk');
    peer.play(rtpBase);

    // The call's card follows the line: moving it on the board switches the line.
    const card = column(producer, 'screening').locator('.cbc');
    await card.waitFor();
    assert.equal(await card.locator('b').first().textContent(), 'Caller 0244123456');
    await producer.click('.phl button:has-text("Pick up")');
    await producer.waitForSelector(
      '.toast.ok:text-is("You are talking to Caller 0244123456 — off air")',
    );
    await card.locator('button:has-text("Ready for host")').click();
    await producer.waitForSelector('.phl.m-ready');
    await column(producer, 'ready').locator('.cbc').waitFor();
    assert.equal((await lineOne(studio)).mode, 'ready');

    await producer.fill('.pr-cue input', '  Caller on line 1 about the market  ');
    await producer.press('.pr-cue input', 'Enter');
    await presenter.waitForSelector(
      '.pcue .pcue-text:text-is("Caller on line 1 about the market")',
    );
    // Emptied once the studio's answer reaches the producer, which may be after the host sees it.
    await until(async () => (await producer.inputValue('.pr-cue input')) === '', 'the cue sent');
    assert.equal(await producer.locator('.pcue').count(), 0, 'no banner for its own cue');
    await presenter.click('.pcue button');
    await producer.waitForSelector(
      '.toast.ok:text-is("Host saw: Caller on line 1 about the market")',
    );
    await producer.waitForSelector('.pr-msg.ack:has-text("✓ seen")');

    // The presenter's compact desk: no talk button, and ON AIR puts the caller on the programme.
    const desk = presenter.locator('.p-callpanel .phd.compact .phl.m-ready');
    await desk.waitFor();
    assert.equal(await desk.locator('button:has-text("Talk")').count(), 0);
    await desk.locator('button:has-text("ON AIR")').click();
    await presenter.waitForSelector('.p-callpanel .phl.m-air');
    await column(producer, 'solvane').locator('.cbc').waitFor();
    const { strips } = await until(async () => {
      const snapshot = await studio.call('studio:snapshot');
      return snapshot.strips.some(({ input, live }) => input === 'line:1' && live) && snapshot;
    }, 'the phone strip live');
    assert.ok(strips.some(({ input, live }) => input === 'line:1' && live));

    // "Call finished" on the board hangs the line up; the headset stays until it is put down.
    await column(producer, 'solvane').locator('button[title="Call finished"]').click();
    await producer.waitForSelector('.phl.st-idle');
    assert.equal(await ended, 0, 'the caller got the BYE');
    await until(async () => (await producer.locator('.cbc').count()) === 0, 'the card logged');
    await producer.click('.phl button:has-text("Put down")');
    await until(async () => !(await lineOne(studio)).pickedUp, 'the headset put down');
    await producer.click('.pr-tabs .tabs button:has-text("Call log")');
    await producer.waitForSelector('.pr-log td:has-text("Caller 0244123456")');
  },
);

test('the board, the contacts and the cues as the producer works them', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/studio?view=producer');
  await page.waitForSelector('.pr-grid');

  // A new caller from a contact, saved to the board; its name is shown as text.
  await studio.call('contacts:save', {
    contact: { name: HOSTILE, phone: '0200000001', company: 'Harbour Radio', location: 'Tema' },
  });
  await page.click('button:has-text("New caller")');
  await page.fill('.modal input[type=search]', 'harbour');
  await page.click('.modal .pr-sug button');
  assert.equal(await page.inputValue('.modal input[type=tel]'), '0200000001');
  await page.click('.modal .btn.primary:has-text("Save")');
  const waiting = column(page, 'waiting').locator('.cbc');
  await waiting.waitFor();
  assert.equal(await waiting.locator('b').first().textContent(), HOSTILE);
  assert.match(await waiting.textContent(), /Tema · 0200000001/);

  // Dragged to "Ready for host", back with "Back", then finished into the call log.
  await waiting.dragTo(column(page, 'ready'));
  await column(page, 'ready').locator('.cbc').waitFor();
  await page.waitForSelector('.toast:has-text("Caller ready for the host")');
  await column(page, 'ready').locator('button:has-text("Back")').click();
  await column(page, 'screening').locator('.cbc').waitFor();
  await column(page, 'screening').locator('button[title="Call finished"]').click();
  await until(async () => (await page.locator('.cbc').count()) === 0, 'the card off the board');
  const [logged] = await studio.call('callers:log');
  assert.deepEqual([logged.name, logged.status], [HOSTILE, 'done']);

  // Contacts: a search that keeps the count of all, a new contact, and one put on the board.
  await page.click('.pr-tabs .tabs button:has-text("Contacts")');
  await page.click('button:has-text("New contact")');
  await page.fill('.modal label:has-text("Full name") input', 'Esi Owusu');
  await page.fill('.modal label:has-text("Designation") input', 'Pastor');
  await page.check('.modal input[type=checkbox]');
  await page.click('.modal .btn.primary:has-text("Save")');
  await page.waitForSelector('.pr-ctable tbody tr:nth-child(2)');
  assert.equal(
    await page.textContent('.pr-ctable tbody tr:first-child td:first-child'),
    '★ Esi Owusu',
  );
  await page.fill('.pr-tab input[type=search]', 'PASTOR');
  await until(async () => (await page.locator('.pr-ctable tbody tr').count()) === 1, 'the search');
  await page.waitForSelector('.pr-tab .row:has-text("2 contacts")');
  // The search comes back as it was typed when the tab is shown again.
  await page.click('.pr-tabs .tabs button:has-text("Caller board")');
  await page.click('.pr-tabs .tabs button:has-text("Contacts")');
  assert.equal(await page.inputValue('.pr-tab input[type=search]'), 'PASTOR');
  assert.equal(await page.locator('.pr-ctable tbody tr').count(), 1);
  await page.click('.pr-ctable button[aria-label="Put on the caller board"]');
  await page.waitForSelector('.toast.ok:text-is("Added to the caller board")');
  const callers = await studio.call('callers:list');
  assert.deepEqual(
    callers.map(({ name, topic, status }) => [name, topic, status]),
    [['Esi Owusu', 'Pastor', 'waiting']],
  );

  // A blank cue sends nothing; a quick cue goes out and clears what was typed.
  await page.fill('.pr-cue input', '   ');
  await page.click('.pr-cue button:has-text("Send")');
  await page.fill('.pr-cue input', 'half typed');
  await page.click('.pr-cue .chip:has-text("Wrap up")');
  await page.waitForSelector('.pr-msg:has-text("Wrap up")');
  assert.equal(await page.inputValue('.pr-cue input'), '');
  const messages = await studio.call('producer:messages');
  assert.deepEqual(
    messages.map(({ text }) => text),
    ['Wrap up'],
  );
  assert.equal(await page.locator('img').count(), 0);
});

test('talkback reaches the studio only while held or latched', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openScreen(browser, studio, '/studio?view=producer');
  const talk = page.locator('.pr-talk');
  const latch = page.locator('.pr-tb button:has-text("Latch on/off")');
  const sending = () => page.evaluate(() => window.__app.views.producer.tb.on);

  // A press let go before the microphone is open sends nothing once it is.
  await talk.hover();
  await page.mouse.down();
  await page.mouse.up();
  await page.waitForFunction(() => window.__app.views.producer.tb.ws?.readyState === 1);
  assert.equal(await sending(), false);

  // Held, the producer's voice arrives on its own strip.
  await page.mouse.down();
  await page.waitForSelector('.pr-talk.on');
  const { strip, index } = await until(async () => {
    const snapshot = await studio.call('studio:snapshot');
    const found = snapshot.strips.find(({ input }) => input === 'talk:1');
    return found && { strip: found, index: snapshot.stripIdx[found.id] };
  }, 'the talkback strip');
  assert.equal(strip.live, false);
  await studio.screen.event('meters', ({ m }) =>
    m.strips.some(({ idx, pk }) => idx === index && pk > -60),
  );
  await page.mouse.up();
  assert.equal(await sending(), false);

  // The latch sends until a press of the talk button ends it, which also clears the latch.
  await latch.click();
  await page.waitForSelector('.pr-tb button.on:has-text("Latch on/off")');
  assert.equal(await sending(), true);
  await talk.hover();
  await page.mouse.down();
  await page.mouse.up();
  assert.equal(await sending(), false);
  assert.equal(await page.locator('.pr-tb .on').count(), 0);
});
