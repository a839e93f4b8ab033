// Opens the studio's pages in Chromium. Any console error, uncaught exception or violation of the
// content security policy fails the test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';
import { defer } from './studio.mjs';

const FLAGS = [
  '--disable-gpu',
  '--disable-quic',
  '--autoplay-policy=no-user-gesture-required',
  '--use-fake-device-for-media-stream',
  '--use-fake-ui-for-media-stream',
];

// Chromium drops what it is loading whenever the machine's network changes, as when another
// program adds an interface. That says nothing of the page, so the page is loaded again.
const NETWORK_CHANGED = 'net::ERR_NETWORK_CHANGED';
const NEEDED_TO_START = new Set(['document', 'script', 'stylesheet']);
const LOADS = 5;

export async function startBrowser(t, flags = []) {
  const executablePath =
    process.env.CHROMIUM ?? execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath, args: [...FLAGS, ...flags] });
  defer(t, () => browser.close());
  return browser;
}

/**
 * A page on a computer of its own. `target` is a path on the studio port or a whole URL; a null
 * `cookie` is a computer that is not paired; console errors that match `tolerate` are expected;
 * `prepare(page)` runs before the page loads; `timezoneId` sets the computer's time zone.
 */
export async function openPage(browser, studio, target, options = {}) {
  const { cookie = studio.cookie, viewport = { width: 1600, height: 960 }, timezoneId } = options;
  const context = await browser.newContext({ viewport, timezoneId });
  context.setDefaultTimeout(60_000);
  if (cookie) {
    const [name, value] = cookie.split('=');
    await context.addCookies([{ name, value, url: studio.url }]);
  }
  const page = await context.newPage();
  const problems = [];
  // Told at once as well: when a step of the test fails first, its error is the one reported.
  const problem = (text) => {
    problems.push(text);
    process.stderr.write(`${target}: ${text}\n`);
  };
  page.on('pageerror', (error) => problem(error.stack));
  page.on('console', (message) => {
    const text = message.text();
    if (message.type() !== 'error' || options.tolerate?.test(text)) return;
    if (!text.includes(NETWORK_CHANGED)) problem(text);
  });
  let dropped = false;
  page.on('requestfailed', (request) => {
    const lost = request.failure()?.errorText === NETWORK_CHANGED;
    if (lost && NEEDED_TO_START.has(request.resourceType())) dropped = true;
  });
  defer(studio.t, async () => {
    const seen = [...problems];
    await context.close();
    assert.deepEqual(seen, [], `problems on ${target}`);
  });
  await options.prepare?.(page);
  for (let load = 1; ; load++) {
    dropped = false;
    try {
      await page.goto(new URL(target, studio.url).href);
    } catch (error) {
      if (!error.message.includes(NETWORK_CHANGED) || load === LOADS) throw error;
      continue;
    }
    if (!dropped || load === LOADS) return page;
  }
}
