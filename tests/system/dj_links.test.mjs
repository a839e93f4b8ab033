// Audio links of other computers through the running studio: remote microphones, talkback and DJ
// stations sending tones on /ws/dj, judged by frequency on the programme and mix-minus monitors
// of /ws/monitor.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import path from 'node:path';
import { test } from 'node:test';
import { makeTone, RATE } from '../support/audio.mjs';
import { monitor } from '../support/monitor.mjs';
import { asRun, defer, prepareStudio, tempFolder, until } from '../support/studio.mjs';

const HEARD_DB = -40;
const ABSENT_DB = -70;
const settings = { normalize: { on: false } };

const FRAME = RATE / 50;

/**
 * Sends a sine in 20 ms frames at the pace of the clock until stopped; frequency 0 is silence.
 * After a stall of this process it catches up in frames of the same size, as a computer whose
 * sound card ran on would: one big message would pass the studio's size limit for a microphone.
 */
function sendTone(socket, { frequency, channels = 1, db = -12 }) {
  const amplitude = 10 ** (db / 20) * 32767;
  const started = performance.now();
  let sent = 0;
  const timer = setInterval(() => {
    const due = Math.floor(((performance.now() - started) / 1000) * RATE);
    while (socket.readyState === socket.OPEN && sent < due) {
      const frames = Math.min(due - sent, FRAME);
      const bytes = Buffer.alloc(frames * channels * 2);
      for (let i = 0; i < frames; i++) {
        const phase = (2 * Math.PI * frequency * (sent + i)) / RATE;
        const value = Math.trunc(amplitude * Math.sin(phase));
        for (let c = 0; c < channels; c++) bytes.writeInt16LE(value, (i * channels + c) * 2);
      }
      sent += frames;
      socket.send(bytes);
    }
  }, 20);
  const stop = () => clearInterval(timer);
  socket.once('close', stop);
  return stop;
}

/**
 * Waits for a socket to open. Its text frames are kept in `frames` from the start, since the first
 * may come in the same packet as the upgrade.
 */
async function opened(socket) {
  socket.frames = [];
  socket.on('message', (data, binary) => binary || socket.frames.push(JSON.parse(data.toString())));
  await once(socket, 'open');
  return socket;
}

const heard = (feed, frequency, what) =>
  until(async () => (await feed.level(frequency)) > HEARD_DB, what);
const absent = (feed, frequency, what) =>
  until(async () => (await feed.level(frequency)) < ABSENT_DB, what);

async function stripOn(studio, input) {
  const snapshot = await studio.screen.snapshot((s) => s.strips?.some((x) => x.input === input));
  return snapshot.strips.find((x) => x.input === input);
}

test('a remote microphone is on the programme and absent from its own mix-minus', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const anna = await studio.pair('presenter', 'Anna');
  const ben = await studio.pair('producer', 'Ben');

  const mic = await opened(studio.socket('/ws/dj?kind=mic&slot=3', anna));
  const annaFrames = mic.frames;
  sendTone(mic, { frequency: 700 });
  const hello = await until(() => annaFrames.find((f) => f.t === 'hello'), 'hello');
  assert.deepEqual(hello, { t: 'hello', slot: 3, name: 'Anna mic', selfAir: true });
  const strip = await stripOn(studio, 'mic:3');
  assert.deepEqual(
    [strip.name, strip.role, strip.preset, strip.live],
    ['Anna mic', 'mic', 'Clean / Natural', false],
  );
  assert.equal(strip.proc.hpf, 75, 'the strip has the processing of its preset');

  // A producer asking for the same slot gets the lowest free one, and may not switch itself.
  const other = await opened(studio.socket('/ws/dj?kind=mic&slot=3', ben));
  const benFrames = other.frames;
  sendTone(other, { frequency: 1100 });
  const benHello = await until(() => benFrames.find((f) => f.t === 'hello'), "Ben's hello");
  assert.deepEqual([benHello.slot, benHello.selfAir], [1, false]);
  other.send(JSON.stringify({ t: 'live', on: true }));

  mic.send(JSON.stringify({ t: 'live', on: true }));
  await until(() => annaFrames.some((f) => f.t === 'tally' && f.solvane && f.open), 'on air');
  const benStrip = await stripOn(studio, 'mic:1');
  assert.equal(benStrip.live, false, 'a producer cannot put itself on air');
  await studio.call('strip:set', { id: benStrip.id, patch: { live: true } });

  const programme = monitor(studio, 'src=program', anna);
  const ownMinus = monitor(studio, 'src=minus&slot=3', anna);
  await heard(programme, 700, 'the microphone on the programme');
  await heard(programme, 1100, 'the second microphone on the programme');
  await heard(ownMinus, 1100, 'the other voice in the mix-minus');
  assert.ok((await ownMinus.level(700)) < ABSENT_DB, 'its own voice is not in its mix-minus');

  const { mics } = await studio.call('studio:snapshot');
  assert.deepEqual(mics.map(({ slot, connected, who }) => [slot, connected, who]).sort(), [
    [1, true, 'Ben'],
    [3, true, 'Anna'],
  ]);
});

test('talkback reaches the presenter but never the programme', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const producer = await studio.pair('producer', 'Pat');
  const presenter = await studio.pair('presenter', 'Anna');
  const talk = await opened(studio.socket('/ws/dj?kind=talk&slot=1', producer));
  sendTone(talk, { frequency: 900, channels: 2 });
  const strip = await stripOn(studio, 'talk:1');
  assert.deepEqual([strip.name, strip.role], ['Producer', 'producer']);
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });

  const heardByPresenter = monitor(studio, 'src=minus&slot=2', presenter);
  const heardByProducer = monitor(studio, 'src=minus&slot=2', producer);
  const programme = monitor(studio, 'src=program', presenter);
  await heard(heardByPresenter, 900, "talkback in the presenter's mix-minus");
  assert.ok((await programme.level(900)) < ABSENT_DB, 'talkback is not on the programme');
  assert.ok((await heardByProducer.level(900)) < ABSENT_DB, "nor in a producer's mix-minus");
});

test('a vanished microphone is taken off air; another computer on its slot starts off air', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const [anna, ben] = [await studio.pair('dj', 'Anna'), await studio.pair('dj', 'Ben')];

  const first = await opened(studio.socket('/ws/dj?kind=mic&slot=2', anna));
  const stopFirst = sendTone(first, { frequency: 700 });
  first.send(JSON.stringify({ t: 'live', on: true }));
  await until(async () => (await stripOn(studio, 'mic:2')).live, 'Anna on air');
  // Anna's computer stops sending but leaves its socket open.
  stopFirst();
  await until(async () => !(await studio.call('studio:snapshot')).mics[0].connected, 'dropped');
  assert.equal((await stripOn(studio, 'mic:2')).live, true, 'on air until the watchdog');
  await until(async () => !(await stripOn(studio, 'mic:2')).live, 'taken off air');
  const log = (await studio.call('log:recent')).map(({ msg }) => msg);
  assert.ok(log.includes('Anna mic taken off air: its computer did not come back'));

  // Anna again, on air, leaves; Ben takes the slot before the watchdog and finds it off.
  const again = await opened(studio.socket('/ws/dj?kind=mic&slot=2', anna));
  sendTone(again, { frequency: 700 });
  again.send(JSON.stringify({ t: 'live', on: true }));
  await until(async () => (await stripOn(studio, 'mic:2')).live, 'Anna on air again');
  again.terminate();
  await until(async () => !(await studio.call('studio:snapshot')).mics[0].connected, 'gone');
  const taker = await opened(studio.socket('/ws/dj?kind=mic&slot=2', ben));
  const frames = taker.frames;
  sendTone(taker, { frequency: 1100 });
  assert.equal((await until(() => frames.find((f) => f.t === 'hello'))).slot, 2);
  const taken = await stripOn(studio, 'mic:2');
  assert.equal(taken.live, false, "Ben does not air on Anna's switch");
  const said = (await studio.call('log:recent')).map(({ msg }) => msg);
  assert.ok(said.includes('Anna mic taken off air: another computer linked on mic:2'));
  assert.equal(taken.name, 'Ben mic', 'a name the studio gave follows who speaks');
  await studio.call('strip:set', { id: taken.id, patch: { name: 'Guest chair' } });
  taker.close();
  const back = await opened(studio.socket('/ws/dj?kind=mic&slot=2', anna));
  const backFrames = back.frames;
  sendTone(back, { frequency: 700 });
  assert.equal((await until(() => backFrames.find((f) => f.t === 'hello'))).name, 'Anna mic');
  assert.equal((await stripOn(studio, 'mic:2')).name, 'Guest chair', "the operator's name stays");
});

test('a silent microphone whose computer ignores the close is reported within seconds', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const mic = await opened(
    studio.socket('/ws/dj?kind=mic&slot=4', await studio.pair('dj', 'Cleo')),
  );
  await until(() => mic.frames.find((f) => f.t === 'hello'), 'hello');
  let reportedAt;
  studio.screen.on('toast', (d) => {
    if (d.msg === 'Cleo mic disconnected') reportedAt ??= performance.now();
  });
  // Taken first: the studio may read the frame before `send` has returned.
  const lastFrame = performance.now();
  mic.send(Buffer.alloc(FRAME * 2));
  // Its network went away: the studio's close frame is never read, so never answered.
  mic._socket.pause();
  const silentMs = (await until(() => reportedAt, 'the toast')) - lastFrame;
  assert.ok(silentMs > 5000, `reported after ${silentMs} ms of silence`);
  // Silence is looked for once a second, so the end comes within 6 s; 8 to 9 s is the close
  // handshake's time-out waited for.
  assert.ok(
    silentMs < 7000,
    `reported only after ${silentMs} ms: it waited for the close handshake`,
  );
});

test('DJ stations take over the programme and hand it back once each way', async (t) => {
  const media = tempFolder(t);
  const song = await makeTone(path.join(media, 'song.wav'), { frequency: 440, seconds: 120 });
  const track = { id: 'song', path: song, title: 'Song', artist: 'Band', duration: 120 };
  const studio = await prepareStudio(t, {
    documents: {
      settings: { ...settings, dj: { autoTakeover: true, takeoverAtEnd: false, resumeFade: 0 } },
      library: { tracks: { song: { ...track, kind: 'music', category: 'Pop', playable: true } } },
    },
  });
  await studio.start();
  await studio.call('rundown:insert', { items: ['song'] });
  await studio.call('deck:next');
  const dj = await studio.pair('dj', 'Max');
  const programme = monitor(studio, 'src=program', dj);
  await heard(programme, 440, 'the automation on air');

  const station = await opened(studio.socket('/ws/dj?slot=1', dj));
  const tallies = station.frames;
  const quiet = await opened(studio.socket('/ws/dj?slot=2', await studio.pair('dj', 'Sam')));
  sendTone(station, { frequency: 1300, channels: 2 });
  sendTone(quiet, { frequency: 0, channels: 2 });
  const djStrip = await stripOn(studio, 'dj:1');
  assert.deepEqual([djStrip.name, djStrip.role, djStrip.preset], ['DJ', 'line', 'Flat (bypass)']);
  assert.equal(djStrip.proc.hpf, 20, 'a flat strip has no high-pass');
  assert.equal(djStrip.proc.comp.ratio, 1, 'nor compression');

  const toasts = (text) => studio.screen.events.filter((e) => e.ev === 'toast' && e.d.msg === text);
  station.send(JSON.stringify({ t: 'np', np: { id: 'song', title: 'Song', artist: 'Band' } }));
  station.send(JSON.stringify({ t: 'air', on: true }));
  await until(() => tallies.some((f) => f.t === 'tally' && f.solvane), 'the DJ on air');
  await heard(programme, 1300, 'the DJ on the programme');
  await absent(programme, 440, 'the automation paused');
  assert.equal(toasts('DJ on air — automation paused').length, 1);
  const entry = await until(() => asRun(studio).find((e) => e.source === 'dj1'), 'as-run');
  assert.deepEqual(
    [entry.trackId, entry.title, entry.kind, entry.durationSec, entry.status],
    ['song', 'Song', 'music', 120, 'aired'],
  );

  station.send(JSON.stringify({ t: 'air', on: false }));
  await heard(programme, 440, 'the automation back');
  await absent(programme, 1300, 'the DJ off air');
  assert.equal(toasts('DJ off air — automation resumed').length, 1);
  assert.equal(toasts('DJ on air — automation paused').length, 1, 'paused only once');
  assert.equal((await stripOn(studio, 'dj:1')).live, false);

  const { djs } = await studio.call('studio:snapshot');
  assert.deepEqual(
    djs.map(({ slot, who, connected }) => [slot, who, connected]),
    [
      [1, 'Max', true],
      [2, 'Sam', true],
    ],
  );
  quiet.close();
  await studio.screen.snapshot((s) => s.djs.length === 2 && !s.djs[1].connected);
});

test('bad frames, floods and a monitor that never reads disturb nobody else', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const anna = await studio.pair('dj', 'Anna');
  const mic = await opened(studio.socket('/ws/dj?kind=mic&slot=1', anna));
  sendTone(mic, { frequency: 700 });
  mic.send(JSON.stringify({ t: 'live', on: true }));
  const programme = monitor(studio, 'src=program', anna);
  await heard(programme, 700, 'the microphone');

  const rogue = await studio.pair('dj', 'Rogue');
  const stuck = studio.socket('/ws/monitor?src=program', rogue);
  await opened(stuck);
  stuck._socket.pause();
  const oversized = await opened(studio.socket('/ws/dj?kind=mic&slot=2', rogue));
  oversized.send(Buffer.alloc(70_000));
  await once(oversized, 'close');

  const station = await opened(studio.socket('/ws/dj?slot=1', rogue));
  const odd = Buffer.alloc(8193, 0x7f);
  for (let i = 0; i < 2000; i++) {
    station.send(odd);
    station.send(JSON.stringify({ t: 'np', np: { id: `x${i}`, title: 'flood' } }));
    station.send(JSON.stringify({ t: 'air', on: i % 2 === 0 }));
    // The flood comes from another computer: Anna's goes on talking meanwhile.
    if (i % 100 === 99) await new Promise((resolve) => setImmediate(resolve));
  }
  station.send(Buffer.alloc(4096 + 1, 1).toString());
  assert.ok(await studio.call('studio:snapshot'), 'the screens are answered');
  await heard(programme, 700, 'the microphone still');
  assert.equal(mic.readyState, mic.OPEN, 'the microphone was never dropped');
  const { djs } = await studio.screen.snapshot((s) => s.djs[0]?.np?.id === 'x1999');
  assert.equal(djs[0].np.title, 'flood', 'the newest of the flood is kept');
});

test("a removed computer's audio sockets close", async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const cookie = await studio.pair('dj', 'Gone');
  const device = (await studio.call('security:devices')).find((d) => d.name === 'Gone');
  const sockets = [
    await opened(studio.socket('/ws/dj?kind=mic', cookie)),
    await opened(studio.socket('/ws/dj', cookie)),
    await opened(studio.socket('/ws/monitor', cookie)),
  ];
  const closed = sockets.map((socket) => once(socket, 'close').then(([code]) => code));
  await studio.call('security:revoke', { id: device.id });
  assert.deepEqual(await Promise.all(closed), [4401, 4401, 4401]);
});

test('the audio sockets admit roles by kind and at most 16 monitors', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const cookies = {};
  for (const role of ['dj', 'producer', 'presenter', 'traffic']) {
    cookies[role] = await studio.pair(role);
  }
  const status = async (target, cookie, options) => {
    const socket = studio.socket(target, cookie, options);
    const [outcome] = await Promise.race([
      once(socket, 'open').then(() => ['open']),
      once(socket, 'unexpected-response').then(([, response]) => [response.statusCode]),
    ]);
    socket.terminate();
    return outcome;
  };
  const cases = [
    ['/ws/dj', 'dj', 'open'],
    ['/ws/dj', 'producer', 403],
    ['/ws/dj?kind=Mic', 'presenter', 403],
    ['/ws/dj?kind=mic', 'presenter', 'open'],
    ['/ws/dj?kind=mic', 'traffic', 403],
    ['/ws/dj?kind=talk', 'presenter', 403],
    ['/ws/dj?kind=talk', 'producer', 'open'],
    ['/ws/monitor', 'traffic', 'open'],
  ];
  for (const [target, role, expected] of cases) {
    assert.equal(await status(target, cookies[role]), expected, `${role} on ${target}`);
  }
  assert.equal(await status('/ws/dj?kind=talk', null), 401);
  const foreign = { headers: { cookie: cookies.dj, origin: 'http://elsewhere.example' } };
  assert.equal(await status('/ws/monitor', cookies.dj, foreign), 403);

  const feeds = [];
  for (let i = 0; i < 16; i++) feeds.push(await opened(studio.socket('/ws/monitor', cookies.dj)));
  assert.equal(await status('/ws/monitor', cookies.dj), 503);
  feeds[0].close();
  await once(feeds[0], 'close');
  await until(async () => (await status('/ws/monitor', cookies.dj)) === 'open', 'a place again');
  defer(t, () => feeds.forEach((feed) => feed.terminate()));
});

test('a DJ station that reconnects before its old socket died keeps its slot', async (t) => {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const dj = await studio.pair('dj', 'Max');
  const old = await opened(studio.socket('/ws/dj?slot=1', dj));
  sendTone(old, { frequency: 1300, channels: 2 });
  const strip = await stripOn(studio, 'dj:1');
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });
  const programme = monitor(studio, 'src=program', dj);
  await heard(programme, 1300, 'the first link');

  const fresh = await opened(studio.socket('/ws/dj?slot=1', dj));
  sendTone(fresh, { frequency: 1700, channels: 2 });
  await heard(programme, 1700, 'the newer link');
  old.send(JSON.stringify({ t: 'np', np: { id: 'stale', title: 'Stale' } }));
  old.close();
  await once(old, 'close');
  fresh.send(JSON.stringify({ t: 'np', np: { id: 'new', title: 'New' } }));
  const { djs } = await studio.screen.snapshot((s) => s.djs[0]?.np?.id === 'new');
  assert.equal(djs[0].connected, true, 'the end of the older link leaves the slot linked');
  await heard(programme, 1700, 'the newer link after the older one ended');
  const said = studio.screen.events.filter((e) => e.ev === 'toast').map((e) => e.d.msg);
  assert.ok(!said.includes('DJ station disconnected'), said.join(', '));
});

/** DJ computer One on air on slot 1 with a quiet 1 kHz, and the programme as One hears it. */
async function djOneOnAir(t) {
  const studio = await prepareStudio(t, { documents: { settings } });
  await studio.start();
  const one = await studio.pair('dj', 'One');
  const first = await opened(studio.socket('/ws/dj?slot=1', one));
  sendTone(first, { frequency: 1000, channels: 2, db: -30 });
  const strip = await stripOn(studio, 'dj:1');
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });
  const programme = monitor(studio, 'src=program', one);
  await heard(programme, 1000, 'computer One on air');
  return { studio, one, first, strip, programme };
}

/** DJ computer Two links on One's live slot: its audio reaches the strip but not the programme. */
async function twoOffAir(studio, strip, programme) {
  const second = await opened(studio.socket('/ws/dj?slot=1', await studio.pair('dj', 'Two')));
  sendTone(second, { frequency: 3000, channels: 2, db: -6 });
  // Far louder than One on the strip's meter (taken before the on-air switch): Two's audio is in.
  const { stripIdx } = await studio.call('studio:snapshot');
  const onStrip = (d) => d.m.strips.find(({ idx }) => idx === stripIdx[strip.id]);
  await studio.screen.event('meters', (d) => onStrip(d)?.pk > -15);
  const level = await programme.level(3000);
  assert.ok(level < ABSENT_DB, `computer Two is on the programme at ${level.toFixed(1)} dB`);
  assert.equal((await stripOn(studio, 'dj:1')).live, false, 'the strip is off air');
  const log = (await studio.call('log:recent')).map(({ msg }) => msg);
  assert.ok(log.includes('DJ taken off air: another computer linked on dj:1'), log.join('\n'));
}

test('another DJ computer on a live slot finds its strip off air and is not heard', async (t) => {
  const { studio, strip, programme } = await djOneOnAir(t);
  await twoOffAir(studio, strip, programme);
  // The operator opens it, and Two is on air.
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });
  await heard(programme, 3000, 'computer Two once the operator opens its strip');
});

test('the same DJ computer reconnecting keeps its strip on air', async (t) => {
  const { studio, one, first, programme } = await djOneOnAir(t);
  first.terminate();
  await studio.screen.snapshot((s) => s.djs[0] && !s.djs[0].connected);
  const again = await opened(studio.socket('/ws/dj?slot=1', one));
  sendTone(again, { frequency: 3000, channels: 2 });
  await heard(programme, 3000, 'computer One back on air');
  assert.equal((await stripOn(studio, 'dj:1')).live, true);
});

test('after a crash the studio still knows which computer was on each input', async (t) => {
  const { studio, one, strip } = await djOneOnAir(t);
  sendTone(await opened(studio.socket('/ws/dj?kind=mic&slot=1', one)), { frequency: 500 });
  const mic = await stripOn(studio, 'mic:1');
  const stored = () => studio.document('remotes')?.lastComputers ?? {};
  await until(() => ['dj:1', 'mic:1'].every((input) => stored()[input]), 'both stored');
  await studio.stop('SIGKILL');
  await studio.start();
  // Every strip comes back off air; the operator opens both before One links again.
  for (const { id } of [strip, mic]) await studio.call('strip:set', { id, patch: { live: true } });
  const again = await opened(studio.socket('/ws/dj?slot=1', one));
  sendTone(again, { frequency: 1000, channels: 2, db: -30 });
  const micAgain = await opened(studio.socket('/ws/dj?kind=mic&slot=1', one));
  sendTone(micAgain, { frequency: 500 });
  const tally = (socket) => until(() => socket.frames.find((f) => f.t === 'tally'), 'a tally');
  const [dj, voice] = [await tally(again), await tally(micAgain)];
  const log = (await studio.call('log:recent')).map(({ msg }) => msg).join('\n');
  assert.equal(dj.solvane, true, `computer One found its DJ strip off air:\n${log}`);
  assert.equal(voice.open, true, `computer One found its microphone off air:\n${log}`);
  const programme = monitor(studio, 'src=program', one);
  await heard(programme, 1000, 'computer One on air after the restart');
  await twoOffAir(studio, strip, programme);
});
