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
  listen: () => document.getElementById('bars')?.childElementCount > 0,
};

/** Resolves once the page at `pagePath` has come. */
const pageCame = (page, pagePath) =>
  new Promise((resolve) =>
    page.on('requestfinished', (request) => {
      if (new URL(request.url()).pathname === pagePath) resolve();
    }),
  );

/** Whether every style sheet of the page, and every one that they import, came. */
function stylesCame() {
  const whole = (sheet) => {
    try {
      return [...sheet.cssRules].every((rule) => !rule.styleSheet || whole(rule.styleSheet));
    } catch {
      // The rules of a sheet that failed cannot be read.
      return false;
    }
  };
  return [...document.styleSheets].every(whole);
}

/**
 * Stops the studio once the page at `pagePath` has come, while the module at `module` still loads;
 * lets it start again.
 */
function stopWhileCodeLoads(pagePath, module) {
  return async ({ page, studio }) => {
    const arrived = pageCame(page, pagePath);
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
 * Kills the studio as a crash does once the page at `pagePath` has come, before anything it loads
 * (its code, its styles, whatever watches them) has; lets it start again.
 */
function killAsPageArrives(pagePath) {
  return async ({ page, studio }) => {
    const killed = pageCame(page, pagePath).then(() => studio.stop('SIGKILL'));
    let holding = true;
    await page.route(/\/ui\//, async (route) => {
      if (holding) await killed;
      await route.continue();
    });
    return () => {
      holding = false;
      return studio.start();
    };
  };
}

/** Loses the first request for a file at `file` on the way, the studio up. */
function loseOnce(file) {
  return async ({ page }) => {
    let first = true;
    await page.route(file, (route) => {
      if (!first) return route.continue();
      first = false;
      return route.abort();
    });
    return () => {};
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
    refuse: loseOnce(/\/ui\/js\/ui\.js$/),
  },
  {
    name: 'a style sheet that the page imports lost on the way, the studio up',
    role: 'producer',
    shell: 'index',
    words: null,
    shot: 'style-lost',
    refuse: loseOnce(/\/ui\/css\/shell\.css$/),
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
  ...[
    ['presenter', '/presenter', 'index'],
    ['dj', '/dj', 'dj'],
    ['scheduler', '/pair', 'pair'],
    // The listener port's page.
    ['scheduler', '/listen', 'listen'],
  ].map(([role, where, shell]) => ({
    name: `the studio killed as the page ${where} arrives, before all it loads`,
    role,
    path: where,
    shell,
    words: null,
    shot: `killed-${shell}`,
    refuse: killAsPageArrives(where),
  })),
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
      const listening = shell === 'listen';
      const page = await openPage(browser, studio, listening ? studio.publicUrl + where : where, {
        cookie: shell === 'pair' || listening ? null : cookie,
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
      } else if (SHOTS) {
        await page.screenshot({ path: path.join(SHOTS, `startup-${shot}.png`) });
      }

      await allow();
      // Started with all its styles, which a page whose code came may lack.
      await page.waitForFunction(stylesCame, null, { timeout: 30_000 });
      await page.waitForFunction(STARTED[shell], null, { timeout: 30_000 });
      assert.ok(await page.evaluate(stylesCame), 'the styles came');
      if (words) await alert.waitFor({ state: 'detached' });
      // The pairing and listen pages have no socket.
      if (shell === 'index' || shell === 'dj')
        assert.equal(await page.evaluate(() => window.__api.open), true);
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

test("a page that the studio's restarts keep interrupting starts soon after its return", async (t) => {
  // Each file of the page comes this late, as on a busy computer.
  const SLOW_FILE_MS = 120;
  const KILLS = 2;
  const LATEST_START_MS = 20_000;
  const browser = await startBrowser(t);
  const { devices, cookies } = pairedComputers(['presenter']);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  await studio.start();
  // Each of the first loads is interrupted: the studio is killed once the page has come, the page's
  // code is lost with it, and the rest of what it asks for comes once the studio is back.
  const interruptions = [];
  const page = await openPage(browser, studio, '/presenter', {
    cookie: cookies.presenter,
    tolerate,
    async prepare(page) {
      await page.route(
        (url) => url.pathname === '/presenter',
        async (route) => {
          const request = route.request();
          if (interruptions.length < KILLS) {
            const killed = new Promise((resolve) =>
              page.on('requestfinished', (done) => done === request && resolve()),
            ).then(() => studio.stop('SIGKILL'));
            const back = killed.then(() => studio.start()).then(() => performance.now());
            interruptions.push({ killed, back, lost: false });
          }
          await route.continue();
        },
      );
      await page.route(/\/ui\//, async (route) => {
        const interruption = interruptions.at(-1);
        if (interruption && !interruption.lost && route.request().url().endsWith('/ui/js/app.js')) {
          interruption.lost = true;
          await interruption.killed;
        } else {
          await interruption?.back;
          await new Promise((resolve) => setTimeout(resolve, SLOW_FILE_MS));
        }
        await route.continue().catch(() => {});
      });
    },
  });
  await until(() => interruptions.length === KILLS, 'the page loaded again and interrupted again');
  const returnedAt = await interruptions.at(-1).back;
  // Started with all its styles, which a page whose code came may lack.
  await page.waitForFunction(stylesCame, null, { timeout: 60_000 });
  await page.waitForFunction(STARTED.index, null, { timeout: 60_000 });
  const tookMs = performance.now() - returnedAt;
  assert.ok(tookMs < LATEST_START_MS, `started ${Math.round(tookMs)} ms after the studio's return`);
});

test('a page whose code never loads is loaded again after ever longer pauses', async (t) => {
  // As the page's socket waits between its attempts.
  const PAUSES_MS = [500, 800, 1280];
  // The page's own clock and the test's see each load a few milliseconds apart.
  const LEEWAY = 0.9;
  const browser = await startBrowser(t);
  const { devices, cookies } = pairedComputers(['rundown']);
  const studio = await prepareStudio(t, { documents: { security: { devices } } });
  await studio.start();
  const loads = [];
  await openPage(browser, studio, '/rundown', {
    cookie: cookies.rundown,
    tolerate: /Failed to load resource|ERR_FAILED/,
    async prepare(page) {
      page.on('request', (request) => {
        if (request.isNavigationRequest()) loads.push(performance.now());
      });
      await page.route(/\/ui\/js\/views\/index\.js$/, (route) => route.abort());
    },
  });
  // The first failure loads the page again at once; each further one waits longer.
  await until(() => loads.length >= PAUSES_MS.length + 2, 'the page loaded again');
  const gaps = loads.slice(2, PAUSES_MS.length + 2).map((at, i) => at - loads[i + 1]);
  gaps.forEach((gap, i) =>
    assert.ok(
      gap >= PAUSES_MS[i] * LEEWAY,
      `load ${i + 3} came ${Math.round(gap)} ms after the last`,
    ),
  );
});
