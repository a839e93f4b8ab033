// The DJ station page in Chromium against the real program: two tracks loaded and played, an
// auto-mix that crosses without animation frames, and a controller that drives a deck.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { STEPS } from '../../assets/js/dj-midi.js';
import { openPage, startBrowser } from '../support/browser.mjs';
import { monitor } from '../support/monitor.mjs';
import { prepareStudio, startStudio, tempFolder, until } from '../support/studio.mjs';

const SONGS = [
  ['Morning Light', 'Ana Silva', 40],
  ['Harbour Lights', 'The Pilots', 40],
  ['Short One', 'Quick', 12],
  ['Short Two', 'Quick', 12],
];

async function studioWithSongs(t) {
  const studio = await startStudio(t);
  const media = tempFolder(t);
  // Each song its own pitch: two decks playing one tone out of phase would cancel on the master.
  for (const [i, [title, artist, seconds]] of SONGS.entries()) {
    const tone = { frequency: 330 + 110 * i, seconds, tags: { title, artist } };
    await makeTone(path.join(media, `song${i}.mp3`), tone);
  }
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === SONGS.length && listing;
  }, 'the scanned folder');
  return { studio, byTitle: Object.fromEntries(tracks.map((track) => [track.title, track])) };
}

// Animation frames are stopped in one test, so conditions are polled by the clock.
const POLL = { polling: 50 };

async function openDj(browser, studio, options) {
  const page = await openPage(browser, studio, '/dj', options);
  await page.waitForSelector('.deck.dk1 .dk-platter');
  await page.mouse.click(5, 300); // the gesture that lets the page make sound
  await page.waitForFunction(() => window.__dj.context?.state === 'running', null, POLL);
  return page;
}

test('a DJ loads and plays two tracks', async (t) => {
  const { studio, byTitle } = await studioWithSongs(t);
  const unpaired = await fetch(new URL('/dj', studio.url), { redirect: 'manual' });
  assert.deepEqual([unpaired.status, unpaired.headers.get('location')], [307, '/pair']);
  const browser = await startBrowser(t);
  // A stored setting that cannot be read, or is of the wrong kind, gives its default; one out of
  // its range its limit.
  const prepare = (page) =>
    page.addInitScript((id) => {
      localStorage.setItem('dj.zoom', '{oops');
      localStorage.setItem('dj.phonesLvl', '"loud"');
      localStorage.setItem('dj.xfTime', '90');
      localStorage.setItem('dj.queue', '{"not":"a list"}');
      localStorage.setItem(`dj.hot.${id}`, '7');
      localStorage.setItem(`dj.bpm.${id}`, '{"bpm":"fast","beat0":0}');
    }, byTitle['Morning Light'].id);
  const page = await openDj(browser, studio, { prepare });
  assert.deepEqual(
    await page.evaluate(() => {
      const { zoom, mix, xfTime, queue } = window.__dj;
      return [zoom, mix.phonesLvl, xfTime, queue];
    }),
    [8, 1, 30, []],
  );
  await page.waitForSelector('.br-row:not(.br-hdr) >> nth=3');

  await page.click('.br-row:has-text("Morning Light") .br-b.a');
  await page.click('.br-row:has-text("Harbour Lights") .br-b.b');
  await page.waitForSelector('.dk0 .dk-title:text-is("Morning Light")');
  await page.waitForSelector('.dk1 .dk-title:text-is("Harbour Lights")');
  await page.click('.dk0 .dk-btn.play');
  await page.keyboard.press('p');
  await page.waitForFunction(
    () => window.__dj.decks.every((deck) => deck.playing && deck.pos > 48000),
    null,
    POLL,
  );
  // The master meters move with the music, and the analysis fills the waveform in.
  await page.waitForFunction(() => window.__dj.masterPk > 0.05, null, POLL);
  await page.waitForFunction(
    () => window.__dj.decks.every((deck) => deck.peaks?.length > 0),
    null,
    POLL,
  );
  assert.match(await page.textContent('.dk0 .dk-artist'), /^Ana Silva · \w+-\d{4}$/);

  // The hot cue of pad 1 is kept for the track.
  await page.click('.dk0 .dk-pad >> nth=0');
  const stored = await page.evaluate(
    (id) => localStorage.getItem(`dj.hot.${id}`),
    byTitle['Morning Light'].id,
  );
  assert.ok(JSON.parse(stored)[0] > 0);

  for (const [name, viewport] of [
    ['wide', { width: 1600, height: 960 }],
    ['small', { width: 1024, height: 640 }],
  ]) {
    await page.setViewportSize(viewport);
    await page.waitForTimeout(0);
    await page.screenshot({
      path: path.join(process.env.DJ_SHOTS ?? tempFolder(t), `dj-${name}.png`),
    });
  }
});

test('auto-mix crosses two tracks with no animation frames', async (t) => {
  const { studio, byTitle } = await studioWithSongs(t);
  const browser = await startBrowser(t);
  // A hidden or minimised window gets no animation frames.
  const prepare = (page) => page.addInitScript(() => (window.requestAnimationFrame = () => 0));
  const page = await openDj(browser, studio, { prepare });
  await page.evaluate(
    ([one, two]) => {
      window.__dj.setXfTime(4);
      window.__dj.enqueue(one);
      window.__dj.enqueue(two);
      return window.__dj.toggleAutoMix(true);
    },
    [byTitle['Short One'].id, byTitle['Short Two'].id],
  );
  await page.waitForFunction(() => window.__dj.decks[0].playing, null, POLL);
  // The second track starts before the first ends, and the crossfader moves over to it.
  await page.waitForFunction(
    () => {
      const [a, b] = window.__dj.decks;
      return a.playing && b.playing && b.track?.title === 'Short Two';
    },
    null,
    POLL,
  );
  await page.waitForFunction(
    () => window.__dj.mix.xf === 1 && !window.__dj.decks[0].playing,
    null,
    POLL,
  );
  assert.ok(await page.evaluate(() => window.__dj.decks[1].playing));
});

test('a controller plays a deck and gets its light back', async (t) => {
  const { studio, byTitle } = await studioWithSongs(t);
  const browser = await startBrowser(t);
  // A scripted controller that says it is a DDJ-400; the lights it is sent are kept.
  const prepare = (page) =>
    page.addInitScript(() => {
      const sent = [];
      const input = { name: 'DDJ-400', state: 'connected', onmidimessage: null };
      const output = { name: 'DDJ-400', send: (data) => sent.push([...data]) };
      window.__midi = { input, sent };
      navigator.requestMIDIAccess = async () => ({
        inputs: new Map([['in', input]]),
        outputs: new Map([['out', output]]),
        onstatechange: null,
      });
    });
  const page = await openDj(browser, studio, { prepare });
  await page.waitForSelector('.dj-chip[data-state="ok"]');
  await page.evaluate(
    (id) =>
      window.__dj.load(
        0,
        window.__dj.library.find((x) => x.id === id),
      ),
    byTitle['Morning Light'].id,
  );
  const midi = (data) =>
    page.evaluate(
      (bytes) => window.__midi.input.onmidimessage({ data: new Uint8Array(bytes) }),
      data,
    );
  await midi([0x90, 11, 127]); // PLAY of deck A
  await page.waitForFunction(() => window.__dj.decks[0].playing, null, POLL);
  await page.waitForFunction(
    () => window.__midi.sent.some((m) => m.join() === '144,11,127'),
    null,
    POLL,
  );
  // The channel fader as a 14-bit control: high byte then low byte.
  await midi([0xb0, 19, 127]);
  await midi([0xb0, 51, 0]);
  const fader = await page.evaluate(() => window.__dj.mix.ch[0]);
  assert.ok(Math.abs(fader - 16256 / 16383) < 1e-9, `fader at ${fader}`);

  // Learn mode: a click on deck B's channel fader, then a 14-bit fader on the controller.
  await page.evaluate(() => window.__dj.startLearning());
  await page.click('.mx1 .fd.ch');
  for (let v = 0; v < 6; v++) {
    await midi([0xb3, 40, (v * 50) % 128]);
    await midi([0xb3, 8, v * 20]);
  }
  await page.waitForSelector('.toast:has-text("Mapped")');
  await page.keyboard.press('Escape');
  await page.waitForSelector('.toast:has-text("Learning finished")');
  const learned = await page.evaluate(() => JSON.parse(localStorage.getItem('dj.ctlLearn')));
  assert.deepEqual(learned, { 'c:3:8': 'ch:1' });
  await midi([0xb3, 8, 0]);
  await page.waitForFunction(() => window.__dj.mix.ch[1] === 0, null, POLL);
  assert.equal(
    await page.evaluate(() => window.__dj.ctl.map.msgs['c:0:19']),
    'ch:0',
    'the preset stays',
  );

  // A file that holds no mapping changes nothing.
  await page.evaluate(() => window.__dj.importMapping(new File(['{}'], 'empty.json')));
  await page.waitForSelector('.toast:has-text("That file is not a controller mapping")');
  assert.equal(await page.evaluate(() => localStorage.getItem('dj.ctlPreset')), null);

  // The guided setup: PLAY, the jog wheel in two's complement, BROWSE in offset; the rest skipped.
  const answers = {
    'Press PLAY on the left deck': [[0x90, 11, 127]],
    'Turn the top of the left jog wheel (touch it and spin)': [
      [0x90, 54, 127],
      ...[1, 2, 127, 126, 1, 1].map((v) => [0xb0, 33, v]),
    ],
    'Turn the BROWSE knob (or Skip)': [65, 66, 65, 64, 66, 65].map((v) => [0xb6, 64, v]),
  };
  await page.evaluate(() => window.__dj.wizard());
  for (const { question } of STEPS) {
    await page.waitForSelector(`.wz-q:text-is("${question}")`);
    if (answers[question]) for (const bytes of answers[question]) await midi(bytes);
    else await page.click('.modal-f button:text-is("Skip")');
  }
  await page.waitForSelector('.toast:has-text("Controller ready: DDJ-400")');
  const map = await page.evaluate(() => JSON.parse(localStorage.getItem('dj.ctlMap')));
  assert.equal(map.jogEnc, 'twos', 'the wheels decide the encoding, not BROWSE');
  assert.deepEqual(map.msgs, {
    'n:0:11': 'play:0',
    'c:0:33': 'jog:0',
    'n:0:54': 'touch:0',
    'c:6:64': 'browse',
  });
});

test('deck actions: CUE, sync ranges, loops, and the keyboard', async (t) => {
  const { studio, byTitle } = await studioWithSongs(t);
  const browser = await startBrowser(t);
  // The track asked for below that does not exist.
  const page = await openDj(browser, studio, { tolerate: /status of 404/ });
  const ids = [byTitle['Morning Light'].id, byTitle['Harbour Lights'].id];
  await page.evaluate(async (both) => {
    const dj = window.__dj;
    await Promise.all(
      both.map((id, k) =>
        dj.load(
          k,
          dj.library.find((x) => x.id === id),
        ),
      ),
    );
  }, ids);
  const run = (script, arg) => page.evaluate(script, arg);

  // Without a tempo a beat lasts half a second: 4 beats span 2 s. OUT too soon after IN is ignored.
  const loop = await run(() => {
    const dj = window.__dj;
    Object.assign(dj.decks[0], { bpm: 0, beat0: 0 });
    dj.seek(0, 48000 * 5);
    dj.loop(0, 4);
    const spans = [dj.decks[0].loop[1] - dj.decks[0].loop[0]];
    dj.loop(0, 4); // the same size again leaves it
    spans.push(dj.decks[0].loop);
    dj.loopIn(0);
    dj.seek(0, 48000 * 5 + 1000);
    dj.loopOut(0);
    spans.push(dj.decks[0].loop);
    dj.decks[0].loopBeats = 0.125;
    dj.loopSize(0, 0.5);
    spans.push(dj.decks[0].loopBeats);
    dj.decks[0].loopBeats = 64;
    dj.loopSize(0, 2);
    spans.push(dj.decks[0].loopBeats);
    return spans;
  });
  assert.deepEqual(loop, [96000, null, null, 0.125, 64]);

  // SYNC widens the range only as far as needed, and says the tempo it reached.
  const cases = [
    // [own BPM, other BPM, range after, pitch after]
    [100, 112, 16, 12],
    [100, 120, 50, 20],
    [100, 104, 8, 4],
    [60, 170, 50, 50],
  ];
  for (const [own, other, range, pitch] of cases) {
    const after = await run(
      ([bpmA, bpmB]) => {
        const dj = window.__dj;
        dj.setRange(0, 8);
        dj.setPitch(0, 0);
        Object.assign(dj.decks[0], { bpm: bpmA, beat0: 0 });
        Object.assign(dj.decks[1], { bpm: bpmB, beat0: 0, pitch: 0 });
        dj.sync(0);
        return [dj.decks[0].range, Math.round(dj.decks[0].pitch * 100) / 100];
      },
      [own, other],
    );
    assert.deepEqual(after, [range, pitch], `${own} to ${other} BPM`);
  }
  await page.waitForSelector('.toast:has-text("Deck A synced to 90.0 BPM")');

  // CUE 10 ms from the CUE point previews while held; further away it moves the CUE point.
  const cue = await run(async () => {
    const dj = window.__dj;
    const deck = dj.decks[0];
    deck.bpm = 0;
    dj.play(0, false);
    deck.cue = 48000;
    dj.seek(0, 48000 + 480);
    dj.cueBtn(0, true);
    const previewing = deck.playing;
    dj.cueBtn(0, false);
    const back = [deck.playing, deck.pos];
    dj.seek(0, 48000 * 3);
    dj.cueBtn(0, true);
    return [previewing, ...back, deck.cue, deck.playing];
  });
  assert.deepEqual(cue, [true, false, 48000, 144000, false]);

  // A pre-listen that cannot load does not leave the previous one playing unseen.
  await run((id) => {
    const dj = window.__dj;
    dj.node.port.addEventListener('message', ({ data }) => {
      if (data.t === 'state') window.preReport = data.pre;
    });
    return dj.prelisten(dj.library.find((x) => x.id === id));
  }, ids[0]);
  await page.waitForFunction(() => window.preReport?.playing, null, POLL);
  await run(() => window.__dj.prelisten({ id: 'no-such-track', title: 'Nothing' }));
  await page.waitForSelector('.toast:has-text("Track not found")');
  await page.waitForFunction(() => window.preReport === null, null, POLL);

  // Headphones on outputs 3-4 of a two-channel output share it, and say so.
  const channels = await run(async () => {
    localStorage.setItem('dj.phones', JSON.stringify('ch34'));
    await window.__dj.route();
    return window.__dj.context.destination.maxChannelCount;
  });
  assert.equal(channels, 2, "the test browser's output");
  await page.waitForSelector('.toast:has-text("This output has only 2 channels")');

  // Speakers and then headphones chosen in the open dialog: both are kept.
  await run(() => {
    localStorage.setItem('dj.phones', JSON.stringify('device'));
    const media = navigator.mediaDevices;
    const listed = media.enumerateDevices.bind(media);
    media.enumerateDevices = async () => [
      ...(await listed()),
      { kind: 'audiooutput', deviceId: 'booth', label: 'Booth' },
      { kind: 'audiooutput', deviceId: 'headset', label: 'Headset' },
    ];
  });
  await page.click('#djTop button:has-text("Settings")');
  await page.selectOption('label:has-text("Speakers / main output") select', 'booth');
  await page.selectOption('label:has-text("Headphones device") select', 'headset');
  const chosen = await run(() => JSON.parse(localStorage.getItem('dj.devices')));
  assert.deepEqual(chosen, { master: 'booth', cue: 'headset' });
  await page.click('.modal button:has-text("Done")');

  // A track dropped from the library on a playlist row is appended; the order stays.
  await run((both) => both.forEach((id) => window.__dj.enqueue(id)), ids);
  await page.locator('.br-row', { hasText: 'Short One' }).dragTo(page.locator('.q-row >> nth=1'));
  const queue = await run(() => window.__dj.queue);
  assert.deepEqual(queue, [...ids, byTitle['Short One'].id]);

  // A slow drag leaves the pitch fader's centre detent, one pixel at a time.
  await run(() => window.__dj.setPitch(0, 0));
  const cap = await page.locator('.dk0 .fd.pitch .fd-cap').boundingBox();
  const [x, y] = [cap.x + cap.width / 2, cap.y + cap.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let step = 1; step <= 20; step++) await page.mouse.move(x, y + step);
  await page.mouse.up();
  await page.waitForFunction(() => window.__dj.decks[0].pitch > 1, null, POLL);
  // A double click takes the headphone blend back to cue only, where it starts.
  await run(() => window.__dj.ui.mixer.cueMix.setFrom01(0.8));
  await page.dblclick('.mx-phones .kn >> nth=0');
  await page.waitForFunction(() => window.__dj.mix.cueMix === 0, null, POLL);

  // Letters typed in the search field do not play the decks.
  await page.fill('.br-search', '');
  await page.type('.br-search', 'qw');
  assert.equal(await page.inputValue('.br-search'), 'qw');
  assert.equal(await run(() => window.__dj.decks[0].playing), false);
  await page.locator('.br-search').blur();
  await page.keyboard.press('w');
  await page.waitForFunction(() => window.__dj.decks[0].playing, null, POLL);
});

test('a DJ takes the programme over and hands it back', async (t) => {
  const studio = await prepareStudio(t, {
    documents: { settings: { normalize: { on: false }, dj: { resumeFade: 0 } } },
  });
  await studio.start();
  const media = tempFolder(t);
  await makeTone(path.join(media, 'schedule.mp3'), {
    frequency: 440,
    seconds: 180,
    tags: { title: 'Schedule' },
  });
  await makeTone(path.join(media, 'mix.mp3'), {
    frequency: 1300,
    seconds: 180,
    tags: { title: 'My Mix' },
  });
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Hits' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length === 2 && listing;
  }, 'the scanned folder');
  const byTitle = Object.fromEntries(tracks.map((track) => [track.title, track]));
  // The schedule plays the same song next, whatever the Auto-DJ adds after it.
  const schedule = byTitle.Schedule.id;
  await studio.call('rundown:insert', { items: [schedule, schedule, schedule] });
  await studio.call('deck:next');

  const cookie = await studio.pair('dj', 'Max');
  const { level } = monitor(studio, 'src=program', cookie);
  const heard = (hz, what) => until(async () => (await level(hz)) > -40, what);
  const absent = (hz, what) => until(async () => (await level(hz)) < -70, what);
  await heard(440, 'the schedule on air');

  const page = await openDj(await startBrowser(t), studio, { cookie });
  await page.waitForSelector('.dj-link[data-state="linked"]');
  await page.click('.br-row:has-text("My Mix") .br-b.a');
  await page.waitForSelector('.dk0 .dk-title:text-is("My Mix")');
  await page.click('.q-takeover .switch');
  await until(
    async () => (await studio.call('app:boot')).settings.dj?.autoTakeover === true,
    'take-over on',
  );
  await page.click('.dk0 .dk-btn.play');

  // The studio opens the DJ's channel and pauses its schedule: the mix is the programme.
  await page.waitForSelector('.dj-link[data-state="air"]');
  await heard(1300, 'the DJ on the programme');
  await absent(440, 'the schedule paused');

  // The DJ stops; after a few quiet seconds the schedule comes back.
  await page.click('.dk0 .dk-btn.play');
  await page.waitForSelector('.dj-link[data-state="linked"]');
  await heard(440, 'the schedule back on air');
  await absent(1300, 'the DJ off the programme');

  // A dropped link says so and comes back by itself.
  await page.evaluate(() => window.__dj.socket.close());
  await page.waitForSelector('.toast:has-text("Studio link lost — reconnecting…")');
  await page.waitForSelector('.dj-link[data-state="linked"]');
  await studio.screen.snapshot((s) => s.djs?.[0]?.connected && s.djs[0].who === 'Max');
});
