// The streaming screen in Chromium against the real program: a destination made on screen goes
// live to a real Icecast server; the built-in server and a remote line are set up on screen, and
// the reporter is told the public host without its scheme.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { icecastSource, startIcecast } from '../support/icecast.mjs';
import { freePort, startStudio, until } from '../support/studio.mjs';

async function openStreaming(t, studio) {
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio?view=streaming');
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.waitForSelector('.golive');
  return page;
}

test('a destination made on screen goes live to Icecast and ends again', async (t) => {
  const studio = await startStudio(t);
  const port = await freePort();
  const password = 'source-secret';
  await startIcecast(t, port, password);
  const page = await openStreaming(t, studio);
  await page.waitForSelector('.card :text-is("No destinations yet")');

  await page.click('.page-h .btn.primary');
  await page.click('.plat:has-text("Icecast")');
  const form = page.locator('.modal');
  await form.getByLabel('Name', { exact: true }).fill('Main stream');
  await form.getByLabel('Server host').fill('127.0.0.1');
  await form.getByLabel('Port', { exact: true }).fill(String(port));
  await form.getByLabel('Port', { exact: true }).dispatchEvent('change');
  await form.getByLabel('Mount point').fill('/onair.mp3');
  await form.getByLabel('Source password').fill(password);
  await form.locator('.btn.primary').click();
  await page.waitForSelector('.toast.ok:text-is("Destination saved")');

  const card = page.locator('.outcard', { hasText: 'Main stream' });
  assert.match(
    await card.locator('.outdesc').textContent(),
    /^http:\/\/127\.0\.0\.1:\d+\/onair\.mp3 · MP3 128k · password set$/,
  );
  assert.equal(
    await page.textContent('.golive .small'),
    '1 destination(s) included in “Go live all”',
  );
  // The password went to the vault, never into the list the screens get.
  const { items } = await studio.call('outputs:list');
  assert.equal(JSON.stringify(items).includes(password), false);

  await card.locator('.btn.go').click();
  await card.locator('.statepill.live').waitFor();
  await page.waitForSelector('.golive.live .golive-t:text-is("You are live")');
  const source = await until(
    async () =>
      [(await icecastSource(port)) ?? []].flat().find((s) => s.listenurl?.endsWith('/onair.mp3')),
    'the mount at Icecast',
  );
  assert.equal(source.server_type, 'audio/mpeg');

  await card.locator('.btn.danger').click();
  await card.locator('.statepill:text-is("off")').waitFor();
  await until(async () => !(await icecastSource(port)), 'Icecast to lose its source');

  // The go-live box works here too, on a page that has never shown the studio screen.
  await page.click('.golive .btn.go');
  await page.waitForSelector('.toast.ok:text-is("Going live on 1 destination(s)")');
  await card.locator('.statepill.live').waitFor();
  await page.click('.golive .btn.danger');
  await page.click('.modal .btn.danger');
  await card.locator('.statepill:text-is("off")').waitFor();
  await page.waitForSelector('.golive:not(.live) .golive-t:text-is("Ready to go live")');
});

test('the built-in server and a remote line are set up on screen', async (t) => {
  const studio = await startStudio(t);
  const page = await openStreaming(t, studio);

  await page.click('.streaming .seg button:text-is("Built-in server")');
  await page.waitForSelector('.srvgrid');
  await page.getByLabel('Public address').fill('https://radio.example/listen-here');
  await page.click('button:text-is("Add stream")');
  assert.equal(await page.locator('.mountrow .mpath').last().inputValue(), 'live4.mp3');
  await page.click('button:text-is("Save & restart encoders")');
  await page.waitForSelector('.toast.ok:text-is("Server settings saved")');
  await page.waitForSelector('.urlrow code:text-is("https://radio.example/listen-here/live4.mp3")');
  await page.locator('.urlrow', { hasText: 'Listen page' }).locator('button').click();
  await page.waitForSelector('.toast.ok:text-is("Copied")');
  const server = await until(
    () => studio.document('server')?.publicHost && studio.document('server'),
  );
  assert.deepEqual(server.mounts.at(-1), { path: 'live4.mp3', codec: 'mp3', bitrate: 64 });

  await page.click('.streaming .seg button:text-is("Remote / OB inputs")');
  await page.click('.page-h .btn.primary');
  const form = page.locator('.modal');
  assert.equal(await form.getByLabel('Name', { exact: true }).inputValue(), 'Remote 1');
  assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '9000');
  await form.getByLabel('Connection type').selectOption('rtmp');
  assert.equal(await form.getByLabel('Port', { exact: true }).inputValue(), '1935');
  const port = await freePort();
  await form.getByLabel('Port', { exact: true }).fill(String(port));
  await form.getByLabel('Port', { exact: true }).dispatchEvent('change');
  await form.locator('.btn.primary').click();
  await page.waitForSelector('.toast.ok:text-is("Remote input saved")');

  const card = page.locator('.outcard', { hasText: 'Remote 1' });
  assert.equal(
    await card.locator('.outdesc').textContent(),
    `RTMP · rtmp://${await page.evaluate(() => window.__app.state.addresses?.[0] || 'STUDIO-IP')}:${port}/live/in`,
  );
  await card.locator('button:text-is("Reporter setup")').click();
  await page.waitForSelector(
    `.remote-steps li:text-is("Server: rtmp://radio.example:${port}/live")`,
  );
  await page.keyboard.press('Escape');

  // Opened, the line waits for its reporter until it is closed again.
  await card.locator('.btn.go').click();
  await card.locator('.statepill.connecting').waitFor();
  assert.equal(await card.locator('.statepill').textContent(), 'Waiting for reporter');
  await card.locator('.btn.danger').click();
  await card.locator('.statepill:text-is("off")').waitFor();

  // The line's own mixer channel came with it.
  const snapshot = await studio.call('studio:snapshot');
  assert.ok(snapshot.strips.some(({ name, role }) => name === 'Remote 1' && role === 'remote'));
});
