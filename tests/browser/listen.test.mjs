// The public listen page in Chromium against the real program, on a phone-sized screen: it plays a
// listener mount, names what is on air (also to the phone's media controls) and today's shows,
// takes an ended stream up again only while the listener still wants to hear it, and falls back
// from MP3 to AAC to HLS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { prepareStudio, startStudio, tempFolder, until } from '../support/studio.mjs';
import { NOON_ZONE, noonLocal } from '../support/zone.mjs';

const SHOTS = process.env.SOLVANE_SHOTS;
const TITLE = '<b>It’s</b> a Tone';

async function song(t, id, title, seconds) {
  const file = await makeTone(path.join(tempFolder(t), `${id}.flac`), { seconds });
  return {
    id,
    path: file,
    kind: 'music',
    category: 'Pop',
    title,
    artist: 'The Sines',
    duration: seconds,
    playable: true,
    missing: false,
  };
}

/** A short opener goes into the history before the long tone, which stays on air. */
async function onAir(t) {
  const tracks = {
    opener: await song(t, 'opener', 'Opener', 3),
    tone: await song(t, 'tone', TITLE, 300),
  };
  const studio = await prepareStudio(t, {
    env: { TZ: NOON_ZONE },
    documents: {
      library: { tracks },
      settings: { normalize: { on: false }, stationName: 'Test FM', tagline: 'Sines all day' },
    },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['opener', 'tone'] });
  assert.equal(await studio.call('deck:next'), true);
  await studio.screen.snapshot((s) => s.np?.title === TITLE);
  await until(async () => {
    const { mounts } = await studio.call('server:stats');
    return mounts.every(({ state }) => state === 'live');
  }, 'every mount live');
  return studio;
}

/** Counts the page's two-second retries as they are set, run out or are called off. */
function watchRetries() {
  const { setTimeout: setTimer, clearTimeout: clearTimer } = window;
  const waiting = new Set();
  window.retries = { set: 0, fired: 0, cancelled: 0 };
  window.setTimeout = (run, ms, ...rest) => {
    if (ms !== 2000) return setTimer(run, ms, ...rest);
    window.retries.set++;
    const id = setTimer(() => {
      waiting.delete(id);
      run(...rest);
      window.retries.fired++;
    }, ms);
    waiting.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    if (waiting.delete(id)) window.retries.cancelled++;
    clearTimer(id);
  };
}

const playback = (page) =>
  page.evaluate(() => {
    const audio = document.getElementById('audio');
    return { src: audio.getAttribute('src'), time: audio.currentTime, paused: audio.paused };
  });

/** Waits until the audio element plays `address` and its time moves on. */
async function playing(page, address) {
  const first = await until(async () => {
    const now = await playback(page);
    return now.src?.startsWith(address) && !now.paused && now.time > 0 && now;
  }, `playback of ${address}`);
  await until(async () => {
    const now = await playback(page);
    return now.src === first.src && now.time > first.time + 0.5;
  }, 'the playback time moving on');
  return first.src;
}

test('a listener plays the station, and an ended stream comes back only while wanted', async (t) => {
  const studio = await onAir(t);
  // Ten minutes ago where studio and listener are, on the page's today.
  const started = noonLocal(Date.now() - 10 * 60_000);
  await studio.call('schedule:upsert', {
    name: 'Morning Drive',
    host: 'Ann',
    action: 'live_show',
    durationMin: 60,
    time: started.slice(11, 16),
    startDate: started.slice(0, 10),
  });

  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, `${studio.publicUrl}/listen`, {
    cookie: null,
    timezoneId: NOON_ZONE,
    viewport: { width: 390, height: 844 },
    prepare: (p) => p.addInitScript(watchRetries),
  });
  page.on('dialog', () => assert.fail('a title ran as script'));
  await page.waitForSelector(`#title:text-is(${JSON.stringify(TITLE)})`);
  assert.equal(await page.textContent('#artist'), 'The Sines');
  assert.equal(await page.textContent('#station'), 'Test FM');
  assert.equal(await page.title(), 'Test FM — Listen live');
  const metadata = await page.evaluate(() => {
    const { title, artist, album } = navigator.mediaSession.metadata ?? {};
    return { title, artist, album };
  });
  assert.deepEqual(metadata, { title: TITLE, artist: 'The Sines', album: 'Test FM' });
  await page.waitForSelector('#today li:has-text("Morning Drive")');
  await page.waitForSelector('#today li.onair');
  assert.equal(await page.getAttribute('#links a:first-child', 'href'), '/guide');

  await page.click('#play');
  const first = await playing(page, '/live.mp3?t=');
  assert.equal(await page.getAttribute('#play', 'aria-label'), 'Pause');
  await page.waitForSelector('#hist li:has-text("The Sines — Opener")');
  if (SHOTS) await page.screenshot({ path: path.join(SHOTS, 'listen-390.png'), fullPage: true });

  // A restart of the listener server ends every stream: the page listens again on its own.
  await studio.call('server:save', { cfg: {} });
  await until(() => page.evaluate(() => window.retries.fired === 1), 'the first retry');
  const second = await playing(page, '/live.mp3?t=');
  assert.notEqual(second, first);

  // Stopped while the retry waits: nothing takes the stream up again.
  await studio.call('server:save', { cfg: {} });
  await until(() => page.evaluate(() => window.retries.set === 2), 'the second retry waiting');
  await page.click('#play');
  const { fired, cancelled } = await page.evaluate(() => window.retries);
  assert.deepEqual([fired, cancelled], [1, 1]);
  const stopped = await playback(page);
  assert.equal(stopped.src, null);
  assert.equal(stopped.paused, true);
  assert.equal(await page.getAttribute('#play', 'aria-label'), 'Play');
});

test('without an MP3 mount the page takes the AAC mount, then the HLS playlist', async (t) => {
  const mounts = [
    { path: 'talk.ogg', codec: 'opus', bitrate: 64 },
    { path: 'mobile.aac', codec: 'aac', bitrate: 64 },
  ];
  const studio = await startStudio(t, { documents: { server: { mounts } } });
  const browser = await startBrowser(t);
  const page = await openPage(browser, studio, `${studio.publicUrl}/listen`, { cookie: null });
  // Nothing is on air here: only the choice of address counts, not the sound.
  await page.route(/\/(mobile\.aac|hls\/)/, (route) => route.fulfill({ status: 200, body: '' }));
  const chosen = async () => {
    await page.waitForSelector('#title:not(:text-is("—"))');
    await page.click('#play');
    return until(() => page.getAttribute('#audio', 'src'), 'a stream chosen');
  };
  assert.match(await chosen(), /^\/mobile\.aac\?t=\d+$/);

  await studio.call('server:save', { cfg: { mounts: [mounts[0]] } });
  await page.reload();
  const { hls } = await (await fetch(`${studio.publicUrl}/api/public/nowplaying`)).json();
  assert.ok(hls);
  assert.ok((await chosen()).startsWith(`${hls}?t=`));
});
