// Kills the studio (kill -9) a random 20-150 ms after its pages began to load again, starts it
// again at once, and counts the rounds in which a page had not started by itself within the wait:
// the studio page, a presenter page and a DJ tab in Chromium, and the station program's DJ window
// under an X server of its own when the station program and the X tools are there.
//   node bench/page_restart.mjs [rounds] [wait in seconds]   (15 and 45 by default)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import {
  Studio,
  freePort,
  pairedComputers,
  startProcess,
  until,
} from '../tests/support/studio.mjs';
import {
  STATION,
  pageWhere,
  pages as webPages,
  startDisplay,
  windowsMissing,
} from '../tests/support/webview.mjs';
import { Run } from './run.mjs';

const rounds = Number(process.argv[2] ?? 15);
const waitMs = Number(process.argv[3] ?? 45) * 1000;
const EARLIEST_KILL_MS = 20;
const LATEST_KILL_MS = 150;

const STARTED = {
  index: `document.body?.classList.length > 0 && !document.querySelector('.banner.startup') &&
    !document.getElementById('splash')`,
  dj: `Boolean(document.querySelector('.dj-decks'))`,
};

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-bench-'));
const run = new Run();
const folder = (name) => fs.mkdirSync(path.join(scratch, name)) ?? path.join(scratch, name);
try {
  const { devices, cookies } = pairedComputers(['presenter', 'dj', 'station']);
  devices.find(({ role }) => role === 'station').role = 'dj';
  const data = folder('data');
  fs.writeFileSync(path.join(data, 'security.json'), JSON.stringify({ devices }));
  const studio = new Studio(run, {
    data,
    port: await freePort(),
    publicPort: await freePort(),
    env: { TMPDIR: folder('tmp') },
  });
  run.after(() => studio.stop('SIGKILL'));
  await studio.start();

  const executablePath =
    process.env.CHROMIUM ?? execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({
    executablePath,
    args: ['--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  });
  run.after(() => browser.close());
  // Each page is a computer of its own; the studio page logs in again after each start, as its
  // window does with a new launch link.
  const pages = [];
  for (const [name, where, cookie, shell] of [
    ['studio page', '/studio', null, 'index'],
    ['presenter page', '/presenter', cookies.presenter, 'index'],
    ['DJ tab', '/dj', cookies.dj, 'dj'],
  ]) {
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    const page = await context.newPage();
    const evaluate = (expression) => page.evaluate(expression);
    pages.push({ name, shell, evaluate, where, cookie, context, page });
  }
  const setCookies = async () => {
    for (const { context, cookie } of pages.filter((page) => page.context)) {
      const [name, value] = (cookie ?? studio.cookie).split('=');
      await context.addCookies([{ name, value, url: studio.url }]);
    }
  };
  await setCookies();
  for (const { page, where } of pages) await page.goto(studio.url + where);

  const stationMissing = windowsMissing();
  if (!stationMissing) {
    const display = await startDisplay(run);
    const home = folder('station');
    const stationData = path.join(home, '.local/share/kestrava-solvane/station-dj');
    fs.mkdirSync(stationData, { recursive: true });
    const address = `127.0.0.1:${studio.port}`;
    fs.writeFileSync(path.join(stationData, 'server.json'), JSON.stringify({ server: address }));
    const debug = `127.0.0.1:${await freePort()}`;
    const env = { ...display.env, HOME: home, QTWEBENGINE_REMOTE_DEBUGGING: debug };
    startProcess(run, STATION, ['--mode', 'dj', '--then-pair'], { env, stdio: 'ignore' });
    const pairing = await pageWhere(debug, (url) => url.includes('/pair'), 'the pairing page');
    // The station's computer was paired before: its cookie is given to its web view.
    await pairing.evaluate(`document.cookie = '${cookies.station}; path=/'`);
    await pairing.evaluate(`setTimeout(() => location.assign('/dj'))`);
    const djPage = (url) => url.startsWith(`http://${address}/dj`);
    let window = await pageWhere(debug, djPage, 'the DJ window');
    pages.push({
      name: 'station DJ window',
      shell: 'dj',
      // A reload makes the page another target of the debugging port, found anew when asked.
      async evaluate(expression) {
        try {
          return await window.evaluate(expression);
        } catch {
          window = (await webPages(debug)).find(({ url }) => djPage(url));
          if (!window) throw new Error('no DJ window');
          return window.evaluate(expression);
        }
      },
    });
  } else {
    console.log(`  without the station program's window: ${stationMissing}`);
  }

  const startedEach = () =>
    Promise.all(pages.map(({ evaluate, shell }) => evaluate(STARTED[shell]).catch(() => false)));
  await until(async () => (await startedEach()).every(Boolean), 'every page started', 120_000);

  const stuck = Object.fromEntries(pages.map(({ name }) => [name, 0]));
  const neverCame = { ...stuck };
  let roundsStuck = 0;
  for (let round = 1; round <= rounds; round++) {
    for (const { evaluate } of pages)
      evaluate('setTimeout(() => location.reload())').catch(() => {});
    const delay = EARLIEST_KILL_MS + Math.random() * (LATEST_KILL_MS - EARLIEST_KILL_MS);
    await new Promise((resolve) => setTimeout(resolve, delay));
    await studio.stop('SIGKILL');
    await studio.start();
    await setCookies();
    const deadline = performance.now() + waitMs;
    let started = [];
    while (performance.now() < deadline) {
      started = await startedEach();
      if (started.every(Boolean)) break;
      await new Promise((resolve) => setTimeout(resolve, 250));
    }
    // A page whose own document the studio did not answer shows the browser's error page, which
    // nothing of the page can mend; the others came and must have started.
    const left = pages.filter((_, i) => !started[i]);
    const came = [];
    for (const page of left) {
      const where = await page.evaluate('location.href').catch(() => '');
      (where.startsWith('chrome-error:') ? neverCame : stuck)[page.name]++;
      if (!where.startsWith('chrome-error:')) came.push(page.name);
      // What it shows, to tell why.
      const shown = await page.evaluate('document.body?.innerText.slice(0, 200)').catch(String);
      console.log(`    ${page.name} at ${where}: ${JSON.stringify(shown)}`);
    }
    if (came.length) roundsStuck++;
    console.log(
      `  round ${round}: killed after ${delay.toFixed(0)} ms; ` +
        (came.length
          ? `came but did not start: ${came.join(', ')}`
          : 'every page that came started'),
    );
    // A page that did not start is loaded again by hand for the next round.
    for (const { page, where, evaluate } of left) {
      await (page ? page.goto(studio.url + where) : evaluate('location.reload()')).catch(() => {});
    }
    await until(async () => (await startedEach()).every(Boolean), 'every page started', 120_000);
  }
  console.log(
    `kill -9 20-150 ms into a load, ${rounds} rounds, ${waitMs / 1000} s waited: ` +
      `${roundsStuck} rounds with a page that came but did not start by itself`,
  );
  console.log(`  pages that came but did not start: ${JSON.stringify(stuck)}`);
  console.log(
    `  pages whose document never came (the browser's error page): ${JSON.stringify(neverCame)}`,
  );
} finally {
  await run.end();
  fs.rmSync(scratch, { recursive: true, force: true });
}
