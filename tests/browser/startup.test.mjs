// Pages whose first start fails: each says in its computer's language what keeps it from starting,
// and starts by itself, without a reload, once the studio lets it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { ROOT, pairedComputers, prepareStudio, until } from '../support/studio.mjs';

const SHOTS = process.env.SOLVANE_SHOTS;
const GERMAN = JSON.parse(fs.readFileSync(`${ROOT}/assets/i18n/de.json`, 'utf8'));
const MOST_SOCKETS = 64;
const TOO_LARGE =
  "The answer is too large to hold beside what this computer's screens have not yet read; ask again";
const FULL =
  'This computer has {n} sockets open, as many as the studio allows; close some of its windows and try again';
// Chromium itself reports each refused socket and each request the studio did not answer, or
// ended as it stopped.
const tolerate =
  /WebSocket connection to .* failed|ERR_FAILED|ERR_CONNECTION_REFUSED|ERR_CONNECTION_RESET|ERR_CONTENT_LENGTH_MISMATCH/;

/** What a page shows once it has started. */
const STARTED = {
  index: () =>
    document.body?.classList.length > 0 &&
    !document.querySelector('.banner.startup') &&
    !document.getElementById('splash'),
  dj: () => Boolean(document.querySelector('.dj-decks')),
  pair: () => Boolean(document.getElementById('hint')?.textContent),
};

/**
 * Stops the studio once the page at `pagePath` and the script that watches its code have come,
 * while the module at `module` still loads; lets it start again.
 */
function stopWhileCodeLoads(pagePath, module) {
  return async ({ page, studio }) => {
    const loaded = new Set();
    const arrived = new Promise((resolve) =>
      page.on('requestfinished', (request) => {
        loaded.add(new URL(request.url()).pathname);
        if (loaded.has(pagePath) && loaded.has('/ui/js/code-watch.js')) resolve();
      }),
    );
    let first = true;
    await page.route(module, async (route) => {
      if (first) {
        first = false;
        await arrived;
        await studio.stop();
      }
      await route.continue();
    });
    return () => studio.start();
  };
}

/**
 * Each case keeps the studio from letting the page start (`refuse`, before the page loads) until
 * the test lets it (`allow`), and names the words the page must show meanwhile: none where the
 * page's own code could not be had.
 */
const CASES = [
  {
    name: 'a refused upgrade at the socket bound, then room made',
    role: 'scheduler',
    shell: 'index',
    words: GERMAN[FULL].replace('{n}', MOST_SOCKETS),
    shot: 'full',
    async refuse({ studio, cookie }) {
      const sockets = [];
      for (let n = 0; n < MOST_SOCKETS; n++) sockets.push(await studio.connect(cookie));
      return () => sockets.slice(0, 5).forEach(({ socket }) => socket.close());
    },
  },
  {
    name: 'a refused first boot',
    role: 'dj',
    shell: 'dj',
    words: GERMAN[TOO_LARGE],
    shot: 'boot-refused',
    async refuse({ page }) {
      // The studio's own refusal, given to every boot the page asks until the test lets it go.
      let refusing = true;
      await page.routeWebSocket(/\/ws$/, (route) => {
        const studio = route.connectToServer();
        route.onMessage((text) => {
          const { id, m } = JSON.parse(text);
          if (m === 'app:boot' && refusing) route.send(JSON.stringify({ id, e: TOO_LARGE }));
          else studio.send(text);
        });
      });
      return () => (refusing = false);
    },
  },
  {
    name: 'the studio restarted while the page loads',
    role: 'presenter',
    shell: 'index',
    words: GERMAN['Cannot reach the studio computer'],
    shot: 'restarted',
    async refuse({ page, studio }) {
      // The studio stops once the page has loaded and asks for its socket.
      let first = true;
      await page.routeWebSocket(/\/ws$/, async (route) => {
        if (first) {
          first = false;
          await studio.stop();
        }
        route.connectToServer();
      });
      return () => studio.start();
    },
  },
  {
    name: "the studio restarted while the page's code loads",
    role: 'rundown',
    shell: 'index',
    words: null,
    shot: 'code-lost',
    refuse: stopWhileCodeLoads('/rundown', /\/ui\/js\/api\.js$/),
  },
  {
    name: 'a module of the page lost on the way, the studio up',
    role: 'recorder',
    shell: 'index',
    words: null,
    shot: 'module-lost',
    async refuse({ page }) {
      let first = true;
      await page.route(/\/ui\/js\/ui\.js$/, (route) => {
        if (!first) return route.continue();
        first = false;
        return route.abort();
      });
      return () => {};
    },
  },
  {
    name: "the studio restarted while the pairing page's code loads",
    role: 'scheduler',
    path: '/pair',
    shell: 'pair',
    words: null,
    shot: 'pair-code-lost',
    refuse: stopWhileCodeLoads('/pair', /\/ui\/js\/i18n\.js$/),
  },
];

test('a page whose first start fails says why and starts by itself', async (t) => {
  const browser = await startBrowser(t);
  for (const { name, role, path: where = `/${role}`, shell, words, shot, refuse } of CASES) {
    await t.test(name, async (t) => {
      const { devices, cookies } = pairedComputers([role]);
      const studio = await prepareStudio(t, { documents: { security: { devices } } });
      await studio.start();
      const cookie = cookies[role];
      let allow;
      const page = await openPage(browser, studio, where, {
        cookie: where === '/pair' ? null : cookie,
        tolerate,
        async prepare(page) {
          // As the pairing page leaves it: this computer's language, known before the studio's.
          await page.addInitScript(() => localStorage.setItem('sv_lang', 'de'));
          allow = await refuse({ page, studio, cookie });
        },
      });
      const alert = page.getByRole('alert').filter({ hasText: words });
      if (words) {
        await alert.waitFor();
        assert.match(
          await alert.textContent(),
          new RegExp(GERMAN['This page starts by itself as soon as the studio lets it']),
        );
        if (SHOTS) {
          // As the user sees it once the launch splash has gone by itself.
          await page.waitForFunction(() => !document.getElementById('splash'));
          await page.screenshot({ path: path.join(SHOTS, `startup-${shot}.png`) });
        }
      }

      await allow();
      await page.waitForFunction(STARTED[shell], null, { timeout: 30_000 });
      if (words) await alert.waitFor({ state: 'detached' });
      // The pairing page has no socket.
      if (shell !== 'pair') assert.equal(await page.evaluate(() => window.__api.open), true);
      if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `startup-${shot}-started.png`) });
    });
  }
});

test('a first boot slower than an ordinary reply is waited for, not asked again', async (t) => {
  const browser = await startBrowser(t);
  const { devices, cookies } = pairedComputers(['dj']);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  await studio.start();
  // The studio's answer to the first boot is held, as a large one on a slow line would be, while
  // the page's clock goes past the time an ordinary reply is given.
  const boots = [];
  let release;
  const held = new Promise((resolve) => (release = resolve));
  const page = await openPage(browser, studio, '/dj', {
    cookie: cookies.dj,
    tolerate,
    async prepare(page) {
      await page.clock.install();
      await page.routeWebSocket(/\/ws$/, (route) => {
        const server = route.connectToServer();
        route.onMessage((text) => {
          const { id, m } = JSON.parse(text);
          if (m === 'app:boot') boots.push(id);
          server.send(text);
        });
        server.onMessage(async (text) => {
          if (JSON.parse(text).id === boots[0]) await held;
          route.send(text);
        });
      });
    },
  });
  await until(() => boots.length === 1, 'the first boot asked');
  await page.clock.fastForward('02:00');
  release();
  await page.waitForFunction(STARTED.dj, null, { timeout: 30_000 });
  assert.deepEqual(boots, [boots[0]], 'the boot was asked once');
});
