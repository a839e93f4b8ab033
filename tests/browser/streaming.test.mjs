// The streaming screen in Chromium against the real program: a destination made on screen goes
// live to a real Icecast server; the built-in server and a remote line are set up on screen, the
// reporter is told the public host without its scheme, a real SRT sender shows as connected, and
// a locked studio asks for the admin PIN before a line dialog opens.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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
  assert.equal(await page.textContent('.golive .small'), '1 destination included in “Go live all”');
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
  await page.waitForSelector('.toast.ok:text-is("Going live on 1 destination")');
  await card.locator('.statepill.live').waitFor();
  await page.click('.golive .btn.danger');
  await page.click('.modal .btn.danger');
  await card.locator('.statepill:text-is("off")').waitFor();
  await page.waitForSelector('.golive:not(.live) .golive-t:text-is("Ready to go live")');
});

test('an emptied Icecast port shows and saves the port the studio takes for none', async (t) => {
  const studio = await startStudio(t);
  const page = await openStreaming(t, studio);
  await page.click('.page-h .btn.primary');
  await page.click('.plat:has-text("Icecast")');
  const form = page.locator('.modal');
  const port = form.getByLabel('Port', { exact: true });
  await port.fill('9000');
  await port.dispatchEvent('change');
  await port.fill('');
  await port.dispatchEvent('change');
  assert.equal(await port.getAttribute('placeholder'), '8000');
  await form.locator('.btn.primary').click();
  await page.waitForSelector('.toast.ok:text-is("Destination saved")');
  const { items } = await studio.call('outputs:list');
  assert.equal(items[0].port, 8000);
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

/** An ffmpeg reporter sending a tone over SRT until the test ends. */
function srtReporter(t, port) {
  const child = spawn(
    'ffmpeg',
    [
      ...['-hide_banner', '-loglevel', 'error', '-re'],
      ...['-f', 'lavfi', '-i', 'sine=frequency=1000:sample_rate=48000'],
      ...['-ac', '2', '-c:a', 'aac', '-b:a', '128k', '-f', 'mpegts'],
      `srt://127.0.0.1:${port}?mode=caller&latency=200000`,
    ],
    { stdio: 'ignore' },
  );
  t.after(() => child.kill('SIGKILL'));
}

test('a real reporter shows as connected, and the line dialogs wait for the admin PIN', async (t) => {
  const studio = await startStudio(t);
  const port = await freePort();
  await studio.call('remote:save', { r: { name: 'Stadium', kind: 'srt', port, latencyMs: 200 } });
  await studio.call('remote:save', {
    r: { name: 'Church', kind: 'url', url: 'https://church.example/live.mp3' },
  });
  const page = await openStreaming(t, studio);
  await page.click('.streaming .seg button:text-is("Remote / OB inputs")');

  const church = page.locator('.outcard', { hasText: 'Church' });
  await church.locator('button:text-is("Reporter setup")').click();
  assert.deepEqual(await page.locator('.remote-steps li').allTextContents(), [
    'Solvane pulls the stream from https://church.example/live.mp3. Any Icecast, HTTP, HLS, SRT or RTMP address works.',
  ]);
  await page.keyboard.press('Escape');

  const stadium = page.locator('.outcard', { hasText: 'Stadium' });
  await stadium.locator('.btn.go').click();
  await stadium.locator('.statepill:text-is("Waiting for reporter")').waitFor();
  srtReporter(t, port);
  await stadium.locator('.statepill.live:text-is("Connected")').waitFor();
  await stadium.locator('.btn.danger').click();
  await stadium.locator('.statepill:text-is("off")').waitFor();

  // Locked: the dialog opens only once the PIN is given, and not at all when it is not.
  assert.equal(await studio.call('security:setPin', { pin: '0420' }), true);
  assert.equal(await studio.call('security:lock'), true);
  const edit = () => stadium.getByRole('button', { name: 'Edit' }).click();
  await edit();
  const prompt = page.locator('.modal[aria-label="Admin PIN required"]');
  await prompt.waitFor();
  await page.keyboard.press('Escape');
  await prompt.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.modal').count(), 0);
  await edit();
  await prompt.locator('input').fill('0420');
  await prompt.locator('input').press('Enter');
  await page.locator('.modal[aria-label="Edit remote input"]').waitFor();
});
