// The cart wall, the pre-listen deck and the dead-air watch through the running studio, with
// files that ffmpeg makes and the library document that points at them.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import { makeTone } from '../support/audio.mjs';
import { prepareStudio, tempFolder } from '../support/studio.mjs';

const env = { TZ: 'UTC' };

/** A library of tones: `tracks` maps ids to their seconds, and a null to a file that is gone. */
async function toneLibrary(t, tracks) {
  const folder = tempFolder(t);
  const records = {};
  for (const [id, seconds] of Object.entries(tracks)) {
    const file = path.join(folder, `${id}.wav`);
    if (seconds !== null) await makeTone(file, { seconds, db: -12 });
    records[id] = { path: file, title: `Title of ${id}`, kind: 'jingle', duration: seconds ?? 1 };
  }
  return { tracks: records };
}

/**
 * Forgets the events so far, so that those that came before an action cannot answer for it. A
 * snapshot sent just before the action may still come in after this.
 */
const fromNow = (screen) => screen.events.splice(0);

/** The meters' entry of a playing cart: [id, position, length]. */
const cartMeter = (meters, id) => meters.m.carts_playing.find(([cart]) => cart === id);

test('a pad fires from memory, stops on a second press and reaches the as-run log', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library: await toneLibrary(t, { bed: 30, sting: 0.5, gone: null }),
      carts: {
        banks: [
          { name: 'A', pads: [{ trackId: 'bed', label: 'Music bed', mode: 'loop' }, null] },
          { name: 'B', pads: [{ trackId: 'sting', gain: 86400 }, null, { trackId: 'gone' }] },
        ],
      },
    },
  });
  await studio.start();
  const { screen } = studio;

  fromNow(screen);
  assert.equal(await studio.call('cart:fire', { bank: 0, pad: 0 }), true);
  await screen.event('studio', ({ cartsPlaying }) => cartsPlaying.includes(0));
  // A record's peak is that of its 50 ms: the one in which the pad starts may hold only the
  // first quiet samples of its sine, so the level is read from a record wholly inside it.
  const playing = await screen.event('meters', (d) => cartMeter(d, 0)?.[1] > 0.1);
  assert.ok(Math.abs(cartMeter(playing, 0)[2] - 30) < 0.01, 'the whole file is in memory');
  assert.ok(Math.abs(playing.m.carts - -12) < 0.5, `a -12 dB tone measured ${playing.m.carts}`);
  // The programme passes the processor's look-ahead, so it may reach the meters a record later.
  await screen.event('meters', (d) => cartMeter(d, 0) && d.m.pk[0] > -40);

  fromNow(screen);
  assert.equal(await studio.call('cart:fire', { bank: 0, pad: 0 }), true);
  await screen.event('studio', ({ cartsPlaying }) => !cartsPlaying.includes(0));
  await screen.event('meters', (d) => !cartMeter(d, 0) && d.m.carts < -100);

  const [aired, ...more] = await studio.call('log:read', { kind: 'asrun' });
  assert.deepEqual(more, [], 'the stop is not aired');
  assert.deepEqual(
    [aired.title, aired.trackId, aired.kind, aired.source, aired.status, aired.durationSec],
    ['Music bed', 'bed', 'jingle', 'cart', 'aired', 30],
  );

  for (const [params, error] of [
    [{ bank: 0, pad: 1 }, 'Empty pad'],
    [{ bank: 7, pad: 0 }, 'Empty pad'],
    [{ bank: 1, pad: 2 }, 'Jingle file missing from the library'],
  ]) {
    await assert.rejects(studio.call('cart:fire', params), { message: error }, params);
  }

  // Bank -1 and pad 2.5 are no counts, so they name the first pad.
  fromNow(screen);
  await studio.call('cart:fire', { bank: -1, pad: 2.5 });
  await screen.event('studio', ({ cartsPlaying }) => cartsPlaying.includes(0));
  fromNow(screen);
  assert.equal(await studio.call('cart:stopAll'), true);
  await screen.event('studio', ({ cartsPlaying }) => cartsPlaying.length === 0);

  // A huge pad gain is sent as +60 dB: loud, but the programme chain stays sound afterwards.
  fromNow(screen);
  await studio.call('cart:fire', { bank: 1, pad: 0 });
  await screen.event('meters', (d) => cartMeter(d, 100));
  await screen.event('meters', (d) => !cartMeter(d, 100) && d.m.carts < -100);
  fromNow(screen);
  await studio.call('cart:fire', { bank: 0, pad: 0 });
  // The processor turns the programme down after such a burst, and back up as it recovers.
  await screen.event('meters', (d) => cartMeter(d, 0) && d.m.pk.every((db) => db > -40));
  assert.equal(studio.document('carts').banks[1].pads[0].gain, 86400, 'stored as given');
});

test('the pads are saved as sent, at most 20 banks, and every screen hears of it', async (t) => {
  const studio = await prepareStudio(t, { env });
  await studio.start();
  const banks = Array.from({ length: 25 }, (_, i) => ({ name: String(i), pads: [null, { x: i }] }));
  assert.equal(await studio.call('carts:save', { banks }), true);
  assert.deepEqual(await studio.screen.event('carts'), { banks: banks.slice(0, 20) });
  await studio.call('carts:save', { banks: 'none' });
  assert.deepEqual(await studio.screen.event('carts'), { banks: [] });
});

test('a pre-listen plays a library file on the headphone deck from the offset', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: { library: await toneLibrary(t, { song: 3 }) },
  });
  await studio.start();
  const { screen } = studio;

  fromNow(screen);
  assert.deepEqual(await studio.call('cue:play', { trackId: 'song', at: 1 }), { heard: true });
  await screen.event('studio', ({ cue }) => cue === 'song');
  const started = await screen.event('meters', ({ cue }) => cue?.pos > 1);
  assert.equal(started.cue.trackId, 'song');
  assert.ok(started.cue.pos < 2.5, `started at ${started.cue.pos}`);
  assert.ok(started.m.pk[0] < -100, 'the programme does not carry it');
  // It plays to the end of the file, and then the deck is empty again.
  await screen.event('meters', ({ cue }) => cue?.pos > 2.95);
  fromNow(screen);
  await screen.event('studio', ({ cue }) => cue === null);

  await assert.rejects(studio.call('cue:play', { trackId: 'unknown' }), {
    message: 'No such track',
  });
  await studio.call('mix:set', { monitor: { mainRole: 'program' } });
  fromNow(screen);
  assert.deepEqual(await studio.call('cue:play', { trackId: 'song', at: -5 }), { heard: false });
  const early = await screen.event('meters', ({ cue }) => cue?.pos > 0);
  assert.ok(early.cue.pos < 1, `a negative offset starts at the beginning, not ${early.cue.pos}`);
  fromNow(screen);
  assert.equal(await studio.call('cue:stop'), true);
  await screen.event('studio', ({ cue }) => cue === null);
});

test('dead air after the programme was heard raises the alarm, its toast and log', async (t) => {
  const studio = await prepareStudio(t, {
    env,
    documents: {
      library: await toneLibrary(t, { sting: 0.5, bed: 30 }),
      settings: { silence: { seconds: 5, action: 'alarm' } },
      carts: { banks: [{ name: 'A', pads: [{ trackId: 'sting' }, { trackId: 'bed' }] }] },
    },
  });
  await studio.start();
  const { screen } = studio;

  await studio.call('cart:fire', { bank: 0, pad: 0 });
  const heard = await screen.event('meters', ({ m }) => m.pk[0] > -40);
  assert.deepEqual(await screen.event('silence'), { on: true });
  const alarmed = Date.now();
  assert.ok(alarmed - heard.t >= 5000, `the alarm came ${alarmed - heard.t} ms after the audio`);
  assert.deepEqual(await screen.event('toast', ({ msg }) => msg.startsWith('Dead air')), {
    msg: 'Dead air detected',
    kind: 'error',
  });
  const logged = (await studio.call('log:recent')).filter(({ area }) => area === 'silence');
  assert.deepEqual(
    logged.map(({ level, msg }) => [level, msg]),
    [['error', 'DEAD AIR: program below -45 dB for 5 s']],
  );

  fromNow(screen);
  await studio.call('cart:fire', { bank: 0, pad: 1 });
  assert.deepEqual(await screen.event('silence'), { on: false });
  const back = (await studio.call('log:recent')).filter(({ area }) => area === 'silence');
  assert.deepEqual(back.at(-1).msg, 'Program audio is back');
});
