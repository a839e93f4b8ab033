// The page shell in Chromium against the real program: boot, navigation, single-screen pages,
// reconnection, the admin PIN, hot keys and the close handshake of the studio window.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { openPage, startBrowser } from '../support/browser.mjs';
import { startStudio, until } from '../support/studio.mjs';

/**
 * Opens a page that records every request it sends on /ws. `sent(method)` lists the parameters of
 * the requests of that method; `fence()` resolves once everything the page sent before it has been
 * seen, so that a test can tell that something was not sent without waiting for a while.
 */
async function watchedPage(browser, studio, target, options = {}) {
  const frames = [];
  const page = await openPage(browser, studio, target, {
    ...options,
    prepare: async (p) => {
      p.on('websocket', (socket) =>
        socket.on('framesent', ({ payload }) => frames.push(JSON.parse(payload))),
      );
      await options.prepare?.(p);
    },
  });
  await page.waitForSelector('#splash', { state: 'detached' });
  page.sent = (method) => frames.filter(({ m }) => m === method).map(({ p }) => p);
  page.fence = async () => {
    const marker = `fence ${frames.length}`;
    await page.evaluate((text) => window.__api.call('log:recent', { marker: text }), marker);
    await until(() => frames.some(({ p }) => p?.marker === marker), 'the fence request');
  };
  return page;
}

/**
 * Puts a screen into the view table that records what the shell does with it, for the ids that
 * the test names. Screens that exist are left alone, unless the shell has not created them yet.
 */
async function probeScreens(page, ids) {
  await page.evaluate(async (names) => {
    const { VIEWS } = await import('/ui/js/views/index.js');
    window.probes = {};
    for (const id of names) {
      window.probes[id] = [];
      VIEWS[id] = class {
        mount() {
          window.probes[id].push('mount');
          const root = document.createElement('section');
          root.className = `page probe-${id}`;
          root.textContent = id;
          return root;
        }
        enter() {
          window.probes[id].push('enter');
        }
        leave() {
          window.probes[id].push('leave');
        }
      };
    }
  }, ids);
}

const probes = (page) => page.evaluate(() => window.probes);
const texts = (page, selector) => page.locator(selector).allTextContents();
const toasts = (page) => texts(page, '#toasts .toast');

test('the page boots into its mode and shows one screen at a time', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await watchedPage(browser, studio, '/studio');

  assert.equal(await page.getAttribute('body', 'class'), 'mode-studio');
  assert.deepEqual(await texts(page, '#nav button'), [
    'Studio',
    'Library',
    'Playlists',
    'Scheduler',
    'Commercials',
    'Recorder',
    'Producer',
    'DJ Station',
    'Program guide',
    'Streaming',
    'Sound Lab',
    'Devices',
    'Logs',
    'Settings',
  ]);
  assert.equal(await page.textContent('#tally'), 'OFF AIR');
  assert.match(await page.textContent('#clock .hms'), /^\d\d:\d\d:\d\d$/);
  assert.equal(await page.isHidden('#conn'), true);
  assert.equal(page.sent('app:boot').length, 1);

  await probeScreens(page, ['logs', 'settings']);
  await page.click('#nav [data-view=logs]');
  await page.click('#nav [data-view=settings]');
  await page.click('#nav [data-view=logs]');
  assert.deepEqual(await probes(page), {
    logs: ['mount', 'leave', 'enter'],
    settings: ['mount', 'leave'],
  });
  assert.equal(await page.isVisible('.probe-logs'), true);
  assert.equal(await page.isHidden('.probe-settings'), true);
  assert.deepEqual(await texts(page, '#nav .active'), ['Logs']);

  // The DJ station and the pop-out open windows of their own; this page keeps its screen.
  const [dj] = await Promise.all([page.waitForEvent('popup'), page.click('[data-view=dj]')]);
  await dj.waitForURL((url) => url.pathname === '/dj');
  assert.deepEqual(await texts(page, '#nav .active'), ['Logs']);
  const [popOut] = await Promise.all([page.waitForEvent('popup'), page.click('.popout')]);
  await popOut.waitForURL((url) => url.pathname + url.search === '/studio?view=logs');
  await popOut.close();
  await dj.close();
});

test('the address chooses the mode and a single screen', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    { target: '/studio?view=library', mode: 'studio', solo: 'Library', nav: ['Library'] },
    { target: '/studio?view=nothing', mode: 'studio', solo: '', navLength: 14 },
    { target: '/presenter?view=library', mode: 'presenter', solo: 'Library', nav: ['Presenter'] },
    { target: '/traffic', mode: 'traffic', solo: null, nav: ['Commercials'] },
    { target: '/scheduler', mode: 'scheduler', solo: null, navLength: 7 },
  ];
  for (const { target, mode, solo, nav, navLength } of cases) {
    const page = await watchedPage(browser, studio, target);
    // Other classes come and go with the studio (a silent one raises the dead-air alarm).
    const classes = (await page.getAttribute('body', 'class')).split(/\s+/);
    assert.deepEqual(
      classes.filter((name) => name.startsWith('mode-')),
      [`mode-${mode}`],
      target,
    );
    const titles = await texts(page, '.solo-title');
    assert.deepEqual(titles, solo === null ? [] : [solo], target);
    const entries = await texts(page, '#nav button');
    if (nav) assert.deepEqual(entries, nav, target);
    else assert.equal(entries.length, navLength, target);
    assert.equal(await page.isHidden('#nav'), entries.length < 2, target);
    assert.equal(await page.isHidden('#lockBtn'), mode === 'presenter', target);
    await page.context().close();
  }
});

test('a studio that is killed and started again is rejoined without a reload', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  // A launch link's session ends with the program; a paired computer's is kept.
  const cookie = await studio.pair('studio', 'Second studio screen');
  await until(() => studio.document('security')?.devices?.length === 1, 'the saved pairing');
  // While the studio is away, Chromium itself reports each refused attempt on the console.
  const tolerate = /ERR_CONNECTION_REFUSED/;
  const page = await watchedPage(browser, studio, '/studio', { cookie, tolerate });
  await page.evaluate(() => {
    window.stayed = true;
    window.refreshed = [];
    for (const name of ['studio', 'carts'])
      window.__app.on(name, () => window.refreshed.push(name));
  });
  // A frozen studio leaves a request waiting, and its end then fails it.
  studio.process.kill('SIGSTOP');
  const waiting = page.evaluate(() =>
    window.__api.call('studio:snapshot').catch((error) => error.message),
  );
  await studio.stop('SIGKILL');
  assert.equal(await waiting, 'Connection to the studio was lost');
  await page.waitForSelector('#conn', { state: 'visible' });
  assert.equal(await page.textContent('#conn'), 'Reconnecting to the studio…');

  // A request that failed while the studio was away must never reach it afterwards.
  const failed = await page.evaluate(() =>
    window.__api.call('deck:stop', { late: true }, 50).catch((error) => error.message),
  );
  assert.equal(failed, 'The studio did not answer in time');

  await studio.start();
  await page.waitForSelector('#conn', { state: 'hidden' });
  // Only the refresh from a new boot reply fires "carts" without a change of the carts.
  await until(
    async () => (await page.evaluate(() => window.refreshed)).includes('carts'),
    'the refresh after the reconnection',
  );
  assert.equal(page.sent('app:boot').length, 2);
  await page.fence();
  assert.deepEqual(page.sent('deck:stop'), []);
  assert.equal(await page.evaluate(() => window.stayed), true);
  assert.equal(await page.evaluate(() => window.__api.open), true);
});

test('a locked request asks for the admin PIN, and the lock button locks again', async (t) => {
  const studio = await startStudio(t);
  assert.equal(await studio.call('security:setPin', { pin: '0420' }), true);
  assert.equal(await studio.call('security:lock'), true);
  const browser = await startBrowser(t);
  const page = await watchedPage(browser, studio, '/studio');
  assert.equal(await page.getAttribute('#lockBtn', 'title'), 'Locked — click to unlock');

  await page.evaluate(() => window.__api.do('settings:save', { settings: {} }));
  await page.waitForSelector('.modal[aria-label="Admin PIN required"] input[type=password]');
  assert.deepEqual(await toasts(page), ['Admin PIN required']);
  await page.fill('.modal input', '1111');
  await page.keyboard.press('Enter');
  await page.waitForSelector('.toast.error:text-is("Wrong PIN")');
  assert.equal(await page.locator('.scrim').count(), 0);

  await page.click('#lockBtn');
  await page.fill('.modal input', '0420');
  await page.click('.modal .btn.primary');
  await page.waitForSelector('#lockBtn.open[title="Admin unlocked — click to lock"]');
  assert.equal((await studio.call('security:status')).admin, true, 'one session, one unlock');

  await page.click('#lockBtn');
  await page.waitForSelector('.toast.ok:text-is("Admin settings locked")');
  await page.waitForSelector('#lockBtn:not(.open)[title="Locked — click to unlock"]');
  assert.deepEqual(page.sent('security:unlock'), [{ pin: '1111' }, { pin: '0420' }]);
});

test('hot keys fire carts, switch inputs and run the decks, but not while typing', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await watchedPage(browser, studio, '/studio');
  await probeScreens(page, ['studio', 'logs']);
  await page.evaluate(() => window.__app.views.studio || window.__app.go('studio'));

  await page.keyboard.press('F1');
  await page.keyboard.press('F12');
  await page.keyboard.press('Space');
  const strips = await page.evaluate(() => window.__app.s.strips);
  const local = strips.filter(({ role }) => role !== 'remote');
  await page.keyboard.press('Control+1');
  await page.fence();
  assert.deepEqual(page.sent('cart:fire'), [
    { bank: 0, pad: 0 },
    { bank: 0, pad: 11 },
  ]);
  assert.equal(page.sent('deck:next').length, 1);
  assert.deepEqual(page.sent('strip:solvane'), local.length ? [{ id: local[0].id, on: true }] : []);

  // Twice within 1.5 s stops; the first press only warns.
  await page.keyboard.press('Escape');
  await page.waitForSelector('.toast:text-is("Press Esc again to stop playback")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.toast.warn:text-is("Playback stopped")');
  assert.equal(page.sent('deck:stop').length, 1);

  // Typing in a field, a dialog on top, or another screen than the studio's keep the keys.
  await page.evaluate(() => {
    const field = document.createElement('input');
    field.id = 'typing';
    document.querySelector('#view').append(field);
  });
  await page.focus('#typing');
  await page.keyboard.press('F5');
  await page.keyboard.press('Space');
  await page.evaluate(() => document.querySelector('#typing').blur());
  await page.evaluate(async () => {
    const { confirmBox } = await import('/ui/js/ui.js');
    window.confirmed = confirmBox('Probe', 'Nothing to confirm');
  });
  // Once the dialog has taken the focus, Space would press its focused button, as it should.
  await page.waitForFunction(() =>
    document.querySelector('.scrim')?.contains(document.activeElement),
  );
  await page.keyboard.press('F2');
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.confirmed), false);
  await page.click('#nav [data-view=logs]');
  await page.keyboard.press('Space');
  await page.keyboard.press('F3');
  await page.fence();
  assert.equal(page.sent('deck:next').length, 1);
  assert.deepEqual(
    page.sent('cart:fire').map(({ pad }) => pad),
    [0, 11, 2],
  );
  assert.equal((await toasts(page)).filter((text) => text.startsWith('Press Esc')).length, 1);
});

test('a presenter whose stop is refused is not told that playback stopped', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cookie = await studio.pair('presenter', 'Booth');
  const page = await watchedPage(browser, studio, '/presenter', { cookie });
  await probeScreens(page, ['presenter']);
  await page.evaluate(() => window.__app.views.presenter || window.__app.go('presenter'));
  await page.keyboard.press('Escape');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.toast.error');
  await page.fence();
  assert.equal(page.sent('deck:stop').length, 1);
  assert.equal((await toasts(page)).includes('Playback stopped'), false);
});

test('the scheduler page has no hot keys', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await watchedPage(browser, studio, '/scheduler');
  await page.keyboard.press('F1');
  await page.keyboard.press('Control+1');
  await page.fence();
  assert.deepEqual([...page.sent('cart:fire'), ...page.sent('strip:solvane')], []);
});

test('closing the studio window is acknowledged, confirmed and only then done', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  // The native window's side of the handshake: it records what the page posts to it.
  const desktop = (p) =>
    p.addInitScript(() => {
      window.posted = [];
      window.__desktop = true;
      window.ipc = { postMessage: (text) => window.posted.push(JSON.parse(text)) };
    });
  const page = await watchedPage(browser, studio, '/studio', { prepare: desktop });
  const posted = () => page.evaluate(() => window.posted.map(({ cmd }) => cmd));

  await page.evaluate(() => window.__shell.closeRequest());
  await page.waitForSelector('.modal[aria-label="Close Kestrava Solvane"]');
  assert.equal(await page.textContent('.modal-b'), 'Close Kestrava Solvane?');
  assert.deepEqual(await posted(), ['closeAck']);
  // A second request while the first is asked is ignored.
  await page.evaluate(() => window.__shell.closeRequest());
  assert.equal(await page.locator('.scrim').count(), 1);
  await page.click('.modal-f .btn:text-is("Cancel")');
  await page.fence();
  assert.deepEqual(page.sent('app:closeAllow'), []);

  await page.evaluate(() => window.__shell.closeRequest());
  await page.click('.modal-f .btn.danger');
  await until(async () => (await posted()).includes('exitApp'), 'the exit command');
  assert.deepEqual(page.sent('app:closeAllow'), [{ pin: '' }]);

  // A request that comes while the page is still starting is asked once it has started.
  const early = await watchedPage(browser, studio, '/studio', {
    prepare: async (p) => {
      await desktop(p);
      await p.addInitScript(() => {
        let bridge;
        Object.defineProperty(window, '__shell', {
          configurable: true,
          get: () => bridge,
          set(value) {
            bridge = value;
            window.posted.push({ cmd: 'startingAsked' });
            value.closeRequest();
          },
        });
      });
    },
  });
  await early.waitForSelector('.modal[aria-label="Close Kestrava Solvane"]');
  assert.deepEqual(await early.evaluate(() => window.posted.map(({ cmd }) => cmd)), [
    'startingAsked',
    'closeAck',
  ]);
  await early.click('.modal-f .btn:text-is("Cancel")');

  // A single-screen page is never the studio window.
  const solo = await watchedPage(browser, studio, '/studio?view=library', { prepare: desktop });
  await solo.evaluate(() => window.__shell.closeRequest());
  await solo.fence();
  assert.deepEqual(solo.sent('app:closeCheck'), []);
});

test('a page whose computer is removed goes to the pairing page', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cookie = await studio.pair('rundown', 'Corridor screen');
  const page = await watchedPage(browser, studio, '/rundown', { cookie });
  const [{ id }] = await studio.call('security:devices');
  await studio.call('security:revoke', { id });
  await page.waitForURL((url) => url.pathname === '/pair');
  await page.waitForSelector('#code');
});

test('a page whose code cannot be loaded says so on its splash and offers a reload', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, '/studio', {
    tolerate: /Failed to load resource/,
    prepare: async (p) => {
      // The page's watcher loads a page whose code failed again by itself, after a pause,
      // and that could come between seeing the link and following it: it is held off here.
      await p.addInitScript(() =>
        sessionStorage.setItem('sv_code_reloaded', String(Date.now() + 600_000)),
      );
      await p.route('**/ui/js/views/index.js', (route) => route.abort());
    },
  });
  const stuck = page.locator('#splash .sp-stuck');
  await stuck.waitFor({ state: 'visible' });
  assert.equal(await stuck.textContent(), 'This page did not start. Reload');

  await page.unroute('**/ui/js/views/index.js');
  await page.click('#splash .sp-stuck a');
  await page.waitForSelector('#splash', { state: 'detached' });
  assert.equal(await page.isVisible('#nav'), true);
});
