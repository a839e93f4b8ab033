// A screen's track list with 50,000 tracks in Chromium: a search keystroke and a scroll, each to
// the next painted frame. Aim: under 50 ms each.
//   node bench/screen_50k.mjs [studio|library] [tracks]   (SOLVANE_PRESET picks the build)
import os from 'node:os';
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { startStudio } from '../tests/support/studio.mjs';
import { Run } from './run.mjs';

// Where each screen is, and its search field and scrolling list.
const SCREENS = {
  studio: { path: '/studio', search: '.studio .searchbar input', list: '.studio .lib .vlist' },
  library: {
    path: '/studio?view=library',
    search: '.libpage .lib-search',
    list: '.libpage .lib-list',
  },
};
const screen = SCREENS[process.argv[2] ?? 'studio'];
if (!screen) throw new Error(`No screen ${process.argv[2]}: ${Object.keys(SCREENS).join(', ')}`);
const count = Number(process.argv[3] ?? 50000);
const run = new Run();
const ms = (value) => `${value.toFixed(1)} ms`;
const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];

try {
  const studio = await startStudio(run);
  const executablePath =
    process.env.CHROMIUM ?? execFileSync('which', ['chromium'], { encoding: 'utf8' }).trim();
  const browser = await chromium.launch({ executablePath, args: ['--disable-gpu'] });
  run.after(() => browser.close());
  const context = await browser.newContext({ viewport: { width: 1600, height: 960 } });
  const [name, value] = studio.cookie.split('=');
  await context.addCookies([{ name, value, url: studio.url }]);
  const page = await context.newPage();
  await page.goto(`${studio.url}${screen.path}`);
  await page.waitForSelector(screen.search);
  console.log(
    `load average ${os.loadavg()[0].toFixed(1)} on ${os.availableParallelism()} processors`,
  );

  // The listing as the studio would send it, handed to the page as a reload of the library does.
  await page.evaluate((n) => {
    const app = window.__app;
    const tracks = Array.from({ length: n }, (_, i) => ({
      id: `t${i}`,
      code: `HL-${String(i).padStart(5, '0')}`,
      title: `Title ${i}`,
      artist: `Artist ${i % 997}`,
      category: `Category ${i % 12}`,
      kind: 'music',
      duration: 180 + (i % 120),
      file: `folder/${i}.mp3`,
    }));
    app.state.library = { ...app.state.library, tracks };
    app.trackMap = new Map(tracks.map((track) => [track.id, track]));
    app.categories = [...new Set(tracks.map(({ category }) => category))].sort();
    app.libraryRevision++;
    app.fire('library', app.state.library);
  }, count);

  // Each step is timed to the end of the next frame, after the list painted its rows.
  const keystrokes = await page.evaluate(async (selector) => {
    const nextFrame = () =>
      new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    const input = document.querySelector(selector);
    const times = [];
    for (const text of [
      'a',
      'ar',
      'art',
      'arti',
      'artis',
      'artist 9',
      'artist 99',
      '',
      'hl-0',
      '',
    ]) {
      const started = performance.now();
      input.value = text;
      input.dispatchEvent(new Event('input'));
      await nextFrame();
      times.push(performance.now() - started);
    }
    return times;
  }, screen.search);
  console.log(
    `  search keystroke over ${count} tracks: median ${ms(median(keystrokes))}, slowest ${ms(Math.max(...keystrokes))}`,
  );

  const scrolls = await page.evaluate(async (selector) => {
    const nextFrame = () =>
      new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
    const list = document.querySelector(selector);
    const times = [];
    for (let i = 1; i <= 40; i++) {
      const started = performance.now();
      list.scrollTop = (list.scrollHeight * i) / 41;
      await nextFrame();
      times.push(performance.now() - started);
    }
    return times;
  }, screen.list);
  console.log(
    `  scroll jump to a new part of the list: median ${ms(median(scrolls))}, slowest ${ms(Math.max(...scrolls))}`,
  );
} finally {
  await run.end();
}
