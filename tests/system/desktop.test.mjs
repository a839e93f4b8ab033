// The studio in its own windows under a private X server: logged in by launch links, playing,
// taking files dropped from another program, answering a file dialog, refusing to close silently
// while on air, and restarted after a crash.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { BUILD, PROGRAM, freePort, startProcess, tempFolder, until } from '../support/studio.mjs';
import {
  pageCall,
  pageWhere,
  shellCall,
  startDisplay,
  windowsMissing,
} from '../support/webview.mjs';

const TITLE = 'Kestrava Solvane';
const DRAG_SOURCE = path.join(BUILD, 'tests', 'drag_source');

/** Drags `files` from another program onto `window`, whose page counts its dragover events. */
async function dragFiles(t, display, window, page, files) {
  await display.tool('xdotool', 'windowactivate', '--sync', Number(window.id));
  await page.evaluate('window.dragOvers = 0');
  const dragger = startProcess(t, DRAG_SOURCE, files, { env: display.env });
  const source = await display.windowNamed('drag source');
  await display.tool('xdotool', 'windowmove', '--sync', Number(source.id), 0, 0);
  await display.tool('xdotool', 'mousemove', '--sync', '--window', Number(source.id), 80, 80);
  await display.tool('xdotool', 'mousedown', 1);
  const dragOvers = () => page.evaluate('window.dragOvers');
  // Into the middle of the screen, then to and fro there: every move is one the page sees.
  for (const [x, y] of [
    [240, 200],
    [480, 320],
    [720, 440],
    [800, 480],
  ]) {
    await display.tool('xdotool', 'mousemove', '--sync', x, y);
  }
  let step = 3;
  const wiggle = () => display.tool('xdotool', 'mousemove_relative', '--', (step = -step), 0);
  await until(async () => (await wiggle(), (await dragOvers()) > 0), 'the drag over the page');
  // The engine learns that the page takes the files only after the page has answered a move;
  // let go before it knows, and the drop never reaches the page.
  for (let answered = 0; answered < 2; answered++) {
    const seen = await dragOvers();
    await until(async () => (await wiggle(), (await dragOvers()) > seen), 'the page answering');
  }
  await display.tool('xdotool', 'mouseup', 1);
  // It prints how the drag ended, and ends.
  await once(dragger.stdout, 'data');
}

test(
  'the studio works in its windows and closes only when told',
  { skip: windowsMissing() },
  async (t) => {
    const display = await startDisplay(t);
    const data = tempFolder(t);
    const tone = await makeTone(path.join(tempFolder(t), 'tone.wav'), { seconds: 60 });
    const track = {
      id: 'tone1',
      path: tone,
      title: 'Tone',
      artist: 'Test',
      duration: 60,
      playable: true,
      missing: false,
    };
    fs.writeFileSync(path.join(data, 'library.json'), JSON.stringify({ tracks: { tone1: track } }));
    fs.writeFileSync(
      path.join(data, 'settings.json'),
      JSON.stringify({ autoDj: { enabled: false } }),
    );
    const port = await freePort();
    const debug = `127.0.0.1:${await freePort()}`;
    const env = { ...display.env, QTWEBENGINE_REMOTE_DEBUGGING: debug, TMPDIR: tempFolder(t) };
    const args = [
      '--data',
      data,
      '--port',
      port,
      '--public-port',
      await freePort(),
      '--no-audio',
      '--presenter',
    ];
    const supervisor = startProcess(t, PROGRAM, args, { env, stdio: 'ignore' });
    const origin = `http://127.0.0.1:${port}`;
    const loggedIn = 'document.readyState === "complete" && Boolean(window.ipc && window.__shell)';

    // Both windows are logged in by their launch links, and the page finds its shell.
    let studio = await pageWhere(
      debug,
      (url) => url === `${origin}/studio`,
      'the studio page',
      loggedIn,
    );
    const presenter = await pageWhere(
      debug,
      (url) => url === `${origin}/presenter`,
      'the presenter page',
      loggedIn,
    );
    const main = await display.windowNamed(TITLE);
    await display.windowNamed(`${TITLE} \u2014 Presenter`);
    assert.equal(await studio.evaluate('window.__desktop'), true);

    // It plays.
    await pageCall(studio, 'rundown:insert', { items: ['tone1'] });
    assert.equal(await pageCall(studio, 'deck:next'), true);
    await until(async () => {
      const snapshot = await pageCall(studio, 'studio:snapshot');
      return snapshot.rundown.some((item) => item.state === 'playing');
    }, 'the tone on air');

    // Files dragged in from another program reach the page, which hands them to the shell; the
    // shell gives the page their paths.
    const dropped = path.join(tempFolder(t), 'a "b" \\c.wav');
    fs.copyFileSync(tone, dropped);
    await studio.evaluate(`(() => {
      window.dropped = [];
      const dropped = window.__shell.dropped;
      window.__shell.dropped = (paths) => (window.dropped.push(paths), dropped(paths));
      document.addEventListener('dragover', () => window.dragOvers++, true);
    })()`);
    // A drag between two programs of the X server now and then comes to nothing; one that brings
    // the page no paths is tried again, twice at most.
    let drops = [];
    for (let attempt = 0; attempt < 3 && drops.length === 0; attempt++) {
      await dragFiles(t, display, main, studio, [tone, dropped]);
      drops = await until(
        () => studio.evaluate('window.dropped.length > 0 && window.dropped'),
        'the drop',
        20_000,
      ).catch(() => []);
    }
    assert.deepEqual(drops, [[tone, dropped]]);

    // A native dialog answers the page.
    const folder = tempFolder(t);
    const picked = shellCall(studio, { cmd: 'pickFolder', title: 'Where to' });
    await display.type(await display.windowNamed('Where to'), folder);
    assert.equal(await picked, folder);
    assert.equal(
      await shellCall(presenter, { cmd: 'exitApp' }),
      false,
      'only the main window leaves',
    );

    // A crash of the working process brings it back, windows and all.
    const [child] = fs
      .readFileSync(`/proc/${supervisor.pid}/task/${supervisor.pid}/children`, 'utf8')
      .trim()
      .split(' ');
    process.kill(Number(child), 'SIGKILL');
    await until(() => {
      const now = fs
        .readFileSync(`/proc/${supervisor.pid}/task/${supervisor.pid}/children`, 'utf8')
        .trim();
      return now && now !== child;
    }, 'a new working process');
    studio = await pageWhere(
      debug,
      (url) => url === `${origin}/studio`,
      'the studio page again',
      loggedIn,
    );

    // On air, a page that does not answer the close request is overruled only after a warning.
    const output = await pageCall(studio, 'outputs:save', {
      o: {
        platform: 'udp',
        name: 'Link',
        host: '127.0.0.1',
        port: await freePort(),
        audio: { codec: 'mp3' },
      },
    });
    assert.equal((await pageCall(studio, 'outputs:start', { id: output.id })).want, true);
    const again = await display.windowNamed(TITLE);
    // The page is asked first, and asks the operator.
    await display.close(again);
    await until(
      () => studio.evaluate('document.body.innerText.includes("The station is ON AIR")'),
      "the page's own question",
    );
    await studio.evaluate(
      'window.__shell.closeRequest = () => (window.askedAt = performance.now())',
    );
    const warningBox = () =>
      until(
        async () => (await display.windows()).find((w) => w.name === TITLE && w.id !== again.id),
        'the on-air warning',
      );
    await display.close(again);
    // The shell decides alone only when the page has left its request unanswered for 6 s; it
    // takes its instant before it asks, so the page's clock is the safe one to wait on.
    await until(
      () =>
        studio.evaluate(
          'window.askedAt !== undefined && performance.now() - window.askedAt > 6100',
        ),
      'the request unanswered for 6 s',
    );
    await display.close(again);
    const warning = await warningBox();
    await display.type(warning, '', 'n');
    await until(
      async () => !(await display.windows()).some((w) => w.id === warning.id),
      'the warning gone',
    );
    assert.equal(supervisor.exitCode, null, 'still running after No');
    await display.close(again);
    await display.type(await warningBox(), '', 'y');
    const [code] = await new Promise((resolve) =>
      supervisor.once('exit', (...end) => resolve(end)),
    );
    assert.equal(code, 0);
  },
);
