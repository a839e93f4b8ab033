// Kills the studio (kill -9) a random 20-150 ms after its pages began to load again, starts it
// again at once, and counts the rounds in which a page had not started by itself within the wait:
// the studio page, a presenter page and a DJ tab in Chromium, and the station program's DJ window
// under an X server of its own when the station program and the X tools are there. With more
// kills a round, each further one comes a random 2-5 s after the studio's last return, again
// inside a load of the pages, as a studio that crashes again does; each file of the Chromium
// pages may be made slow, as on a busy computer. A page that came is late when it started more
// than 20 s after the studio's last return.
//   node bench/page_restart.mjs [rounds] [wait in seconds] [kills a round] [ms a file]
//   (15, 45, 1 and 0 by default)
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
const kills = Number(process.argv[4] ?? 1);
const slowFileMs = Number(process.argv[5] ?? 0);
const EARLIEST_KILL_MS = 20;
const LATEST_KILL_MS = 150;
const EARLIEST_AGAIN_MS = 2000;
const LATEST_AGAIN_MS = 5000;
const LATE_MS = 20_000;
const between = (least, most) => least + Math.random() * (most - least);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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
    if (slowFileMs > 0) {
      await context.route(/\/ui\//, async (route) => {
        await sleep(slowFileMs);
        await route.continue().catch(() => {});
      });
    }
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
  const late = { ...stuck };
  const startTimes = [];
  let roundsStuck = 0;
  for (let round = 1; round <= rounds; round++) {
    const delays = [];
    for (let kill = 1; kill <= kills; kill++) {
      if (kill > 1) await sleep(between(EARLIEST_AGAIN_MS, LATEST_AGAIN_MS));
      for (const { evaluate } of pages)
        evaluate('setTimeout(() => location.reload())').catch(() => {});
      delays.push(between(EARLIEST_KILL_MS, LATEST_KILL_MS));
      await sleep(delays.at(-1));
      await studio.stop('SIGKILL');
      await studio.start();
      await setCookies();
    }
    const returned = performance.now();
    const deadline = returned + waitMs;
    const startedAt = pages.map(() => null);
    while (performance.now() < deadline) {
      const started = await startedEach();
      started.forEach((yes, i) => {
        if (yes && startedAt[i] === null) startedAt[i] = performance.now() - returned;
      });
      if (startedAt.every((at) => at !== null)) break;
      await sleep(250);
    }
    startedAt.forEach((at) => at !== null && startTimes.push(at));
    pages.forEach(({ name }, i) => startedAt[i] > LATE_MS && late[name]++);
    // A page whose own document the studio did not answer shows the browser's error page, which
    // nothing of the page can mend; the others came and must have started.
    const left = pages.filter((_, i) => startedAt[i] === null);
    const came = [];
    for (const page of left) {
      const where = await page.evaluate('location.href').catch(() => '');
      (where.startsWith('chrome-error:') ? neverCame : stuck)[page.name]++;
      if (!where.startsWith('chrome-error:')) {
        came.push(page.name);
        late[page.name]++;
      }
      // What it shows, to tell why.
      const shown = await page.evaluate('document.body?.innerText.slice(0, 200)').catch(String);
      console.log(`    ${page.name} at ${where}: ${JSON.stringify(shown)}`);
    }
    if (came.length) roundsStuck++;
    const seconds = startedAt.map((at) => (at === null ? '-' : (at / 1000).toFixed(1)));
    console.log(
      `  round ${round}: killed after ${delays.map((ms) => ms.toFixed(0)).join(', ')} ms; ` +
        `started ${seconds.join(', ')} s after the return; ` +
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
  const loads = rounds * pages.length;
  const lateCount = Object.values(late).reduce((sum, n) => sum + n, 0);
  startTimes.sort((a, b) => a - b);
  console.log(
    `${kills} kill(s) a round, files ${slowFileMs} ms slow: ${lateCount} of ${loads} page ` +
      `loads came but started more than ${LATE_MS / 1000} s after the studio's last return, or ` +
      `not at all (longest start ${((startTimes.at(-1) ?? 0) / 1000).toFixed(1)} s); ` +
      JSON.stringify(late),
  );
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
