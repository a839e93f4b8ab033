// The mixer through the real program: strips, buses, the on-air processor and presets, what a
// presenter may do, what survives a restart, and the meters.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startStudio, until } from '../support/studio.mjs';

const TEST_TONE = 'Solvane Test Tone (1 kHz)';

/** The strip as the studio now holds it: an empty patch changes nothing and answers it. */
const stripNow = (screen, id) => screen.call('strip:set', { id, patch: {} });

test('strips are added, patched, switched on air and removed', async (t) => {
  const studio = await startStudio(t);

  const fallback = await studio.call('strip:add', { name: 7, fader: -3 });
  assert.match(fallback.id, /^[0-9a-f]{8}$/);
  assert.equal(fallback.name, 'Mic', 'a parameter of the wrong type gives the default strip');
  assert.equal(fallback.fader, 0);
  const unbound = await studio.call('strip:add', { name: 'Outside', input: 'remote:nowhere' });
  assert.equal(unbound.input, 'remote:nowhere', 'an unknown input leaves the strip unbound');
  const warnings = (await studio.call('log:recent')).filter(({ area }) => area === 'audio');
  assert.deepEqual(
    warnings.map(({ level, msg }) => [level, msg]),
    [['warn', 'Outside: Remote input not found']],
  );

  await studio.call('presets:save', { mic: { 'News Reader': { hpf: 1 }, Mine: { hpf: 222 } } });
  const added = await studio.call('strip:add', {
    name: 'Host',
    preset: 'Mine',
    proc: { hpf: 40 },
  });
  assert.equal(added.proc.hpf, 222, "the preset's processing wins over a given one");

  const news = await studio.call('strip:set', { id: added.id, patch: { preset: 'News Reader' } });
  assert.equal(news.proc.hpf, 85, 'a built-in preset wins over a user preset of that name');
  const own = await studio.call('strip:set', {
    id: added.id,
    patch: { preset: 'Mine', proc: { hpf: 60 } },
  });
  assert.deepEqual([own.preset, own.proc.hpf], ['Mine', 60]);

  await assert.rejects(studio.call('strip:set', { id: added.id }), {
    message: 'invalid type: null, expected struct StripCfg',
  });
  await assert.rejects(studio.call('strip:set', { id: added.id, patch: { trim: 1e39 } }), {
    message: /expected f32$/,
  });
  await assert.rejects(studio.call('strip:solvane', { id: 'nobody', on: true }), {
    message: 'No such input',
  });
  assert.equal(await studio.call('strip:solvane', { id: added.id, on: true }), true);
  assert.equal((await stripNow(studio, added.id)).live, true);

  assert.equal(await studio.call('strip:remove', { id: fallback.id }), true);
  assert.equal(await studio.call('strip:remove', { id: unbound.id }), true);
  assert.equal(await studio.call('strip:remove', { id: 'nobody' }), true);
  // A save from when the first strip was the only one also holds a single strip.
  const [stored] = await until(() => {
    const strips = studio.document('settings')?.micStrips;
    return strips?.length === 1 && strips[0].id === added.id && strips;
  }, 'the stored strips');
  assert.deepEqual([stored.live, stored.proc.hpf], [false, 60]);
});

test('the bus settings and the on-air processor refuse what does not read', async (t) => {
  const studio = await startStudio(t);

  const quiet = await studio.call('mix:set', { music: -6, duck: { depth: -20 } });
  assert.deepEqual([quiet.music, quiet.duck.depth, quiet.duck.mode], [-6, -20, 'voice']);
  for (const bad of [{ music: 'loud' }, { master: 800 }, { monitor: { dimDb: null } }]) {
    assert.deepEqual(await studio.call('mix:set', bad), quiet, JSON.stringify(bad));
  }
  await until(() => studio.document('settings')?.mix?.music === -6, 'the stored mix');

  await assert.rejects(studio.call('master:set', { preset: 'talk radio' }), {
    message: 'Unknown preset',
  });
  const fm = await studio.call('master:set', { preset: 'FM Transmitter (75 µs)' });
  assert.deepEqual([fm.limiter.ceiling, fm.fm.on, fm.fm.preemphUs], [-1.5, true, 75]);
  await assert.rejects(studio.call('master:set', { cfg: { xover: [200] } }), {
    message: 'invalid length 1, expected an array of length 2',
  });
  const wide = await studio.call('master:set', { cfg: { width: 1.5 } });
  assert.deepEqual([wide.width, wide.fm.preemphUs], [1.5, 75]);
  assert.deepEqual(await studio.call('master:set', {}), wide);
  await until(() => studio.document('settings')?.master?.width === 1.5, 'the stored master');
  assert.equal(studio.document('settings').masterPreset, 'FM Transmitter (75 µs)');

  assert.equal(await studio.call('talkover:set', { on: true }), true);

  await studio.call('presets:save', { master: { Night: { width: 0.5 } }, mic: { A: {} } });
  await studio.call('presets:save', { mic: {} });
  await until(() => studio.document('presets')?.master?.Night, 'the stored presets');
  assert.deepEqual(studio.document('presets'), { master: { Night: { width: 0.5 } }, mic: {} });
});

test('a presenter moves faders but does not rewire the mixer', async (t) => {
  const studio = await startStudio(t);
  const { id } = await studio.call('strip:add', { name: 'Host', input: 'dj:1' });
  const presenter = await studio.connectAs('presenter');

  const REFUSED = { message: 'Not allowed for a presenter computer' };
  await assert.rejects(presenter.call('strip:set', { id, patch: { input: 'dj:2' } }), REFUSED);
  await assert.rejects(presenter.call('strip:set', { id, patch: { channel: 1 } }), REFUSED);
  await assert.rejects(presenter.call('strip:assign', { id, patch: { fader: -1 } }), REFUSED);
  await assert.rejects(presenter.call('strip:add', { name: 'Clone' }), REFUSED);

  const moved = await presenter.call('strip:set', { id, patch: { fader: -4, id: 'copy' } });
  assert.deepEqual([moved.id, moved.fader, moved.input], [id, -4, 'dj:1']);
  await assert.rejects(stripNow(studio, 'copy'), { message: 'No such input' });

  const rewired = await studio.call('strip:assign', { id, patch: { input: 'dj:2', channel: 1 } });
  assert.deepEqual([rewired.input, rewired.channel], ['dj:2', 1]);
});

test('strips, buses and the processor come back after a restart, every strip off air', async (t) => {
  const studio = await startStudio(t);
  const host = await studio.call('strip:add', { name: 'Host', input: 'dj:1', mute: true });
  const caller = await studio.call('strip:add', { name: 'Caller', role: 'phone', input: 'line:1' });
  const patched = [];
  for (const { id } of [host, caller]) {
    const patch = { live: true, pfl: true, talkback: true, fader: -4.5, proc: { hpf: 150 } };
    patched.push(await studio.call('strip:set', { id, patch }));
  }
  const mix = await studio.call('mix:set', { carts: -9, monitor: { cueSplit: true } });
  const master = await studio.call('master:set', { preset: 'Talk Radio', cfg: { width: 1.25 } });

  await studio.restart();
  for (const strip of patched) {
    const now = await stripNow(studio, strip.id);
    assert.deepEqual(now, { ...strip, live: false, pfl: false, talkback: false }, strip.name);
  }
  assert.deepEqual(await studio.call('mix:set', {}), mix);
  assert.deepEqual(await studio.call('master:set', {}), master);
  assert.equal(studio.document('settings').masterPreset, 'Talk Radio');
});

test('the meters keep arriving, with each strip', async (t) => {
  const studio = await startStudio(t);
  const { id } = await studio.call('strip:add', { name: 'Tone', input: TEST_TONE });
  await studio.call('strip:set', { id, patch: { live: true } });

  const first = await studio.screen.event('meters');
  assert.deepEqual(Object.keys(first).sort(), ['cue', 'decks', 'm', 't']);
  assert.deepEqual(Object.keys(first.m).sort(), [
    'agc',
    'bands',
    'carts',
    'carts_playing',
    'clock',
    'duck',
    'ifb',
    'lim',
    'm',
    'music',
    'pk',
    's',
    'strips',
    'underruns',
  ]);
  assert.deepEqual([first.m.pk.length, first.m.bands.length], [2, 3]);
  assert.ok(Number.isInteger(first.m.underruns));
  assert.deepEqual(first.m.carts_playing, []);
  assert.equal(first.m.clock, 'internal', 'no sound card with --no-audio');
  assert.equal(first.cue, null);
  assert.deepEqual(first.decks, []);
  const sounding = await studio.screen.event('meters', ({ m }) => m.strips[0]?.pk > -40);
  assert.equal(sounding.m.strips.length, 1);
  const [strip] = sounding.m.strips;
  assert.deepEqual(Object.keys(strip).sort(), ['gr', 'idx', 'pk', 'voice']);
  assert.ok(Number.isInteger(strip.idx));
  assert.equal(typeof strip.voice, 'boolean');
  await studio.screen.event('meters', ({ t: time }) => time >= sounding.t + 1000);
});
