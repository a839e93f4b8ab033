// My audio in Chromium with a fake microphone that plays a tone: what it sends and hears on the
// audio sockets, its dialog, and what comes back after a reload.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { RATE, levelAt, makeTone } from '../support/audio.mjs';
import { openPage, startBrowser } from '../support/browser.mjs';
import { defer, startStudio, tempFolder, until } from '../support/studio.mjs';

const MIC_HZ = 1000;
const FEED_HZ = 440;
const HEARD_DB = -30;
const ABSENT_DB = -60;
const FRAMES_PER_MESSAGE = 960;

/** A browser whose fake microphone plays a sine of MIC_HZ. */
async function browserWithToneMic(t) {
  const wav = await makeTone(path.join(tempFolder(t), 'mic.wav'), {
    frequency: MIC_HZ,
    seconds: 4,
    channels: 1,
    db: -6,
  });
  return startBrowser(t, [`--use-file-for-fake-audio-capture=${wav}`]);
}

const int16ToFloat = (buffers) => {
  const bytes = Buffer.concat(buffers);
  return Float32Array.from(
    { length: bytes.length >> 1 },
    (_, i) => bytes.readInt16LE(2 * i) / 32768,
  );
};

/** A sine of FEED_HZ at −12 dBFS as the studio sends it: 20 ms of 16-bit stereo a message. */
function* feedMessages() {
  for (let frame = 0; ; frame += FRAMES_PER_MESSAGE) {
    const message = Buffer.alloc(FRAMES_PER_MESSAGE * 4);
    for (let i = 0; i < FRAMES_PER_MESSAGE; i++) {
      const value = Math.trunc(
        0.25 * 32767 * Math.sin((2 * Math.PI * FEED_HZ * (frame + i)) / RATE),
      );
      message.writeInt16LE(value, 4 * i);
      message.writeInt16LE(value, 4 * i + 2);
    }
    yield message;
  }
}

/** Plays the studio's side of `/ws/dj` and `/ws/monitor` for one page, and records both. */
class ScriptedLinks {
  mics = [];
  feeds = [];
  #timers = new Set();

  /** The feeds stop sending when the test ends, whether or not their pages closed them. */
  constructor(t) {
    defer(t, () => this.#timers.forEach((timer) => clearInterval(timer)));
  }

  async route(page) {
    await page.routeWebSocket(/\/ws\/dj\?/, (ws) => this.mics.push(this.#mic(ws)));
    await page.routeWebSocket(/\/ws\/monitor\?/, (ws) => this.feeds.push(this.#feed(ws)));
  }

  #mic(ws) {
    const link = {
      ws,
      query: new URL(ws.url()).searchParams,
      texts: [],
      blocks: [],
      closed: false,
    };
    ws.onMessage((message) => {
      if (typeof message === 'string') link.texts.push(JSON.parse(message));
      else link.blocks.push(message);
    });
    ws.onClose(() => (link.closed = true));
    link.say = (message) => ws.send(JSON.stringify(message));
    return link;
  }

  #feed(ws) {
    const feed = { ws, query: new URL(ws.url()).searchParams, closed: false };
    const messages = feedMessages();
    const timer = setInterval(() => ws.send(messages.next().value), 20);
    this.#timers.add(timer);
    ws.onClose(() => {
      feed.closed = true;
      clearInterval(timer);
    });
    return feed;
  }

  /** The newest link once `count` have been made. */
  async mic(count) {
    await until(() => this.mics.length >= count, `microphone link ${count}`);
    return this.mics[count - 1];
  }

  async feed(count) {
    await until(() => this.feeds.length >= count, `monitor feed ${count}`);
    return this.feeds[count - 1];
  }
}

const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('solvane.myaudio')));

/** The tones that leave My audio's output, as dBFS at each frequency. */
async function heard(page) {
  const samples = await page.evaluate(() => {
    const { ctx, out } = window.__app.myAudio;
    if (!window.__probe) {
      window.__probe = new AnalyserNode(ctx, { fftSize: 16384 });
      out.input.connect(window.__probe);
    }
    const data = new Float32Array(window.__probe.fftSize);
    window.__probe.getFloatTimeDomainData(data);
    return [...data];
  });
  return { mic: levelAt(samples, MIC_HZ), feed: levelAt(samples, FEED_HZ) };
}

async function openMyAudio(page) {
  await page.click('.myaudio-btn');
  await page.waitForSelector('.myaudio .ma-grid');
}

const label = (page) => page.textContent('.myaudio-btn .lbl');

/** Takes the context's own choice of device away, as in the desktop web view, and records the elements'. */
function likeTheWebView(page) {
  return page.addInitScript(() => {
    delete AudioContext.prototype.setSinkId;
    const choose = HTMLMediaElement.prototype.setSinkId;
    window.__sinks = [];
    HTMLMediaElement.prototype.setSinkId = function (id) {
      window.__sinks.push({ id, stream: this.srcObject instanceof MediaStream });
      return choose.call(this, id);
    };
  });
}

test("My audio follows the studio's side of its sockets and comes back after a reload", async (t) => {
  const studio = await startStudio(t);
  const browser = await browserWithToneMic(t);
  const cookie = await studio.pair('presenter', 'Anna Booth');
  const links = new ScriptedLinks(t);
  const page = await openPage(browser, studio, '/presenter', {
    cookie,
    prepare: async (each) => {
      await likeTheWebView(each);
      await links.route(each);
    },
  });
  await page.waitForSelector('#splash', { state: 'detached' });
  assert.equal(await label(page), 'My audio');
  await openMyAudio(page);
  // A presenter may send pre-listen to the studio's headphones.
  await page.waitForSelector('.myaudio .seg button:text-is("Studio headphones")');

  await page.click('button:text-is("Listen to the studio")');
  const program = await links.feed(1);
  assert.equal(program.query.get('src'), 'program');
  await until(async () => (await heard(page)).feed > HEARD_DB, 'the programme on this computer');
  assert.equal(await label(page), 'Listening');
  // The readout is the buffer of the moment, which a starved page may have just played empty.
  await until(async () => {
    const delay = Number(/Delay (\d+) ms/.exec(await page.textContent('.ma-delay'))?.[1]);
    return delay > 30 && delay < 30 + 280;
  }, 'a delay of some buffered audio and no more than a quarter second');

  // Another output: the context, which cannot choose one, plays through a stream into an element.
  const outputs = page.locator('label.f:has-text("Play my audio on") select');
  await until(async () => !(await outputs.isDisabled()), 'the listed outputs');
  const choices = await outputs.locator('option').evaluateAll((all) => all.map((o) => o.value));
  const other = choices.find(Boolean);
  assert.ok(other, `an output besides the default among ${JSON.stringify(choices)}`);
  await outputs.selectOption(other);
  await until(
    () => page.evaluate((id) => window.__sinks.some((s) => s.stream && s.id === id), other),
    'the stream led to the chosen output',
  );
  assert.equal((await stored(page)).out, other);
  await until(async () => (await heard(page)).feed > HEARD_DB, 'the programme after the change');

  await page.click('button:text-is("Connect my mic to the studio")');
  const first = await links.mic(1);
  assert.deepEqual(Object.fromEntries(first.query), { kind: 'mic', slot: '1' });
  await page.waitForSelector('.ma-tally.wait');
  assert.equal(await label(page), 'Connecting to the studio…');

  // 20 ms blocks of the microphone's tone; and the speaker hears their own voice at once.
  await until(() => first.blocks.length >= 25, 'half a second of microphone');
  assert.ok(first.blocks.every((block) => block.length === 1920));
  const sent = int16ToFloat(first.blocks.slice(5));
  assert.ok(levelAt(sent, MIC_HZ) > -8, `microphone at ${levelAt(sent, MIC_HZ)} dB`);
  // Judged block by block: a block that a starved capture cut short splatters into every
  // frequency, while a programme sent back would sound in all of them.
  const fed = first.blocks.slice(5).map((block) => levelAt(int16ToFloat([block]), FEED_HZ));
  const typical = fed.sort((a, b) => a - b)[fed.length >> 1];
  assert.ok(typical < ABSENT_DB, `the programme is not sent back (${typical} dB)`);
  await until(async () => (await heard(page)).mic > HEARD_DB, 'my own voice in the headphones');

  // The studio gives slot 3: it is kept, and the feed becomes that slot's mix-minus.
  first.say({ t: 'hello', slot: 3, name: 'Anna Booth mic', selfAir: true });
  const minus = await links.feed(2);
  assert.deepEqual(Object.fromEntries(minus.query), { src: 'minus', slot: '3' });
  await until(() => program.closed, 'the programme feed to close');
  assert.equal((await stored(page)).slot, 3);

  first.say({ t: 'tally', solvane: false, open: false, fade: 0, mute: false });
  await page.waitForSelector('.ma-tally.ready:has-text("Connected — off air")');
  assert.match(await page.textContent('.ma-tally.ready'), /Anna Booth mic on the studio mixer/);
  assert.equal(await label(page), 'Mic ready');
  await page.click('.ma-air:text-is("MIC ON AIR")');
  await until(
    () => first.texts.some(({ t: type, on }) => type === 'live' && on === true),
    'live on',
  );
  first.say({ t: 'tally', solvane: true, open: true, fade: 0, mute: false });
  await page.waitForSelector('.myaudio-btn.air');
  assert.equal(await label(page), 'MIC ON AIR');
  await page.waitForSelector('.ma-tally.air');
  await page.click('.ma-air.on:text-is("MIC OFF")');
  await until(() => first.texts.some(({ t: type, on }) => type === 'live' && on === false), 'off');
  assert.ok(first.texts.every((text) => JSON.stringify(Object.keys(text)) === '["t","on"]'));

  // After a reload both come back by themselves, asking for the slot the studio gave.
  await page.reload();
  await page.waitForSelector('#splash', { state: 'detached' });
  const second = await links.mic(2);
  assert.equal(second.query.get('slot'), '3');
  await until(() => first.closed, 'the old link to close');
  const relistened = await links.feed(3);
  assert.equal(relistened.query.get('src'), 'program');
  await until(() => second.blocks.length > 0, 'the microphone again');
  second.say({ t: 'hello', slot: 3, name: 'Anna Booth mic', selfAir: true });
  assert.equal((await links.feed(4)).query.get('slot'), '3');
  second.say({ t: 'tally', solvane: true, open: true, fade: 0, mute: false });
  await page.waitForSelector('.myaudio-btn.air');

  // A link that the studio ends is made again; "full" stops that until the mic is reconnected.
  await second.ws.close();
  const third = await links.mic(3);
  await page.waitForSelector('.myaudio-btn.mic:not(.air)');
  third.say({ t: 'full' });
  await third.ws.close();
  await page.waitForSelector(
    '.toast.error:text-is("All remote mic channels are in use at the studio")',
  );
  assert.deepEqual(
    await page.evaluate(() => [window.__app.myAudio.mic.on, window.__app.myAudio.mic.full]),
    [true, true],
  );

  // Disconnecting goes back to the whole programme.
  await openMyAudio(page);
  await page.click('button:text-is("Disconnect my mic")');
  const whole = await links.feed(5);
  assert.equal(whole.query.get('src'), 'program');
  assert.equal(links.mics.length, 3, 'no link after "full"');
  assert.equal((await stored(page)).micOn, false);
  await until(async () => {
    const { mic, feed } = await heard(page);
    return mic < ABSENT_DB && feed > HEARD_DB;
  }, 'my own voice gone, the programme still there');
  assert.equal(await label(page), 'Listening');
});

/** A monitor socket of the studio; `level` gives a tone's level over the next second it sends. */
function monitor(studio, query) {
  const socket = studio.socket(`/ws/monitor?${query}`);
  const chunks = [];
  socket.on('message', (data) => chunks.push(data));
  return {
    async level(frequency) {
      chunks.length = 0;
      await until(() => chunks.reduce((n, c) => n + c.length, 0) >= RATE * 4, 'a second of audio');
      const bytes = Buffer.concat(chunks);
      const left = Float32Array.from(
        { length: bytes.length >> 2 },
        (_, i) => bytes.readInt16LE(4 * i) / 32768,
      );
      return levelAt(left, frequency);
    },
  };
}

test('a fake microphone goes on air through My audio and is restored after a reload', async (t) => {
  const studio = await startStudio(t, { documents: { settings: { normalize: { on: false } } } });
  const media = tempFolder(t);
  await makeTone(path.join(media, 'bed.mp3'), { frequency: FEED_HZ, seconds: 30 });
  await studio.call('library:addFolder', { path: media, kind: 'Music', category: 'Beds' });
  const { tracks } = await until(async () => {
    const listing = await studio.call('library:list');
    return listing.tracks.length > 0 && listing;
  }, 'the scanned track');
  const [track] = tracks;

  const browser = await browserWithToneMic(t);
  const cookie = await studio.pair('presenter', 'Anna Booth');
  const page = await openPage(browser, studio, '/presenter', { cookie });
  await page.waitForSelector('#splash', { state: 'detached' });

  // Pre-listen plays the studio's file on this computer.
  await page.evaluate((id) => window.__app.prelisten({ id, title: 'Bed' }, 1), track.id);
  await page.waitForFunction(() => window.__app.myAudio.cue.currentTime > 1.2);
  await page.evaluate(() => window.__app.cueStop());

  await openMyAudio(page);
  await page.click('button:text-is("Listen to the studio")');
  await page.click('button:text-is("Connect my mic to the studio")');
  await page.waitForSelector('.ma-tally.ready:has-text("Anna Booth mic on the studio mixer")');
  const slot = await page.evaluate(() => window.__app.myAudio.mic.slot);
  const strip = () =>
    studio.screen.snapshot((s) => s.strips?.some((x) => x.input === `mic:${slot}`));
  const programme = monitor(studio, 'src=program');
  const minus = monitor(studio, `src=minus&slot=${slot}`);
  assert.ok((await programme.level(MIC_HZ)) < ABSENT_DB, 'a new channel starts off air');
  await until(
    async () =>
      (await page.evaluate(() => window.__app.myAudio.monSocket?.url)).endsWith(
        `src=minus&slot=${slot}`,
      ),
    'the page listening to its own mix-minus',
  );

  await page.click('.ma-air:text-is("MIC ON AIR")');
  await page.waitForSelector('.myaudio-btn.air');
  const { strips } = await strip();
  assert.equal(strips.find((x) => x.input === `mic:${slot}`).live, true);
  await until(async () => (await programme.level(MIC_HZ)) > HEARD_DB, 'the microphone on air');

  // With a track on air, the mix-minus carries it without the voice, and the page hears it.
  await studio.call('rundown:insert', { items: [track.id] });
  await studio.call('deck:next');
  await until(async () => (await minus.level(FEED_HZ)) > HEARD_DB, 'the track in the mix-minus');
  assert.ok((await minus.level(MIC_HZ)) < ABSENT_DB, 'the voice is not in its own mix-minus');
  await until(async () => (await programme.level(FEED_HZ)) > HEARD_DB, 'the track on air');
  await until(async () => (await heard(page)).feed > HEARD_DB, 'the mix-minus on this computer');

  await page.reload();
  await page.waitForSelector('#splash', { state: 'detached' });
  await page.waitForSelector('.myaudio-btn.air');
  assert.equal(await label(page), 'MIC ON AIR');
  await until(
    async () => (await programme.level(MIC_HZ)) > HEARD_DB,
    'the microphone on air again',
  );
  assert.equal(await page.evaluate(() => window.__app.myAudio.listening), true);
  await until(async () => (await heard(page)).mic > HEARD_DB, 'my own voice after the reload');
});

test('the dialog offers pre-listen as the role allows', async (t) => {
  const studio = await startStudio(t);
  const browser = await startBrowser(t);
  const cases = [
    { role: 'scheduler', choice: false },
    { role: 'traffic', choice: true },
  ];
  for (const { role, choice } of cases) {
    const page = await openPage(browser, studio, `/${role}`, { cookie: await studio.pair(role) });
    await page.waitForSelector('#splash', { state: 'detached' });
    await openMyAudio(page);
    await page.waitForSelector('.ma-sec h3:text-is("Pre-listen")');
    assert.equal(await page.isVisible('.ma-sec .seg'), choice, role);
    assert.equal(
      await page.isVisible('.ma-note:has-text("The 🎧 buttons play the track here")'),
      !choice,
      role,
    );
    if (choice) {
      await page.click('.ma-sec .seg button:text-is("Studio headphones")');
      await page.waitForSelector('.ma-sec .seg button.on:text-is("Studio headphones")');
      assert.equal(await page.evaluate(() => window.__app.myAudio.studioCue), true, role);
      assert.equal((await stored(page)).cueWhere, 'studio');
    }
    // A DJ computer has its own pre-listen, so the dialog leaves it out.
    await page.evaluate(() => {
      window.__app.myAudio.role = 'dj';
      window.__app.myAudio.changed();
    });
    await page.waitForSelector('.ma-sec h3:text-is("Headphones on this computer")');
    assert.equal(await page.isVisible('.ma-sec h3:text-is("Pre-listen")'), false, role);
    await page.context().close();
  }
});
