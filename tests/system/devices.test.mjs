// The studio's sound cards through the real program, on a PulseAudio server of the test's own with
// two null sinks: one stereo at 48 kHz, one of four channels at 44.1 kHz. What the studio plays is
// read back from the sinks' monitors and judged by its samples.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { test } from 'node:test';

import { soundServer as privateSoundServer } from '../support/sound_server.mjs';
import { endProcess, startProcess, startStudio, until } from '../support/studio.mjs';

const TONE = 'Solvane Test Tone (1 kHz)';
const SINKS = {
  StudioA: { sink: 'studio_a', rate: 48_000, channels: 2 },
  StudioB: { sink: 'studio_b', rate: 44_100, channels: 4 },
};
/** A private sound server with the two sinks. */
const soundServer = (t, options) => privateSoundServer(t, SINKS, options);
const noPulse = spawnSync('pulseaudio', ['--version']).error
  ? 'pulseaudio is not installed'
  : false;

/** The peak of each channel and the rate at which it crosses zero upwards, in Hz. */
function judge(channels, rate) {
  return channels.map((samples) => {
    let peak = 0;
    let rises = 0;
    for (let i = 1; i < samples.length; i++) {
      peak = Math.max(peak, Math.abs(samples[i]));
      if (samples[i - 1] < 0 && samples[i] >= 0) rises++;
    }
    return { peak, hz: (rises * rate) / samples.length };
  });
}

const sounds = (hz) => (channel) => channel.peak > 0.01 && Math.abs(channel.hz - hz) < 30;
const silent = (channel) => channel.peak < 1e-4;

/** Waits until the last 0.25 s of the recording shows, per channel, a tone of `hz` or silence. */
async function hears(recording, pattern, hz = 1000) {
  let judged;
  const matches = () => {
    const samples = recording.last(0.25);
    judged = samples && judge(samples, recording.rate);
    return judged && pattern.every((expected, c) => (expected ? sounds(hz) : silent)(judged[c]));
  };
  try {
    await until(matches, `${pattern} at ${hz} Hz`);
  } catch (error) {
    throw new Error(`${error.message}; last heard ${JSON.stringify(judged)}`);
  }
}

/**
 * Puts a strip on the input and on air. False when this build has no strips yet: then only what
 * the studio says about its cards is judged, not what they play.
 */
async function onAir(studio, input, name = 'Tone') {
  let strip;
  try {
    strip = await studio.call('strip:add', { name, role: 'line', input });
  } catch (error) {
    if (/^Unknown request/.test(error.message)) return false;
    throw error;
  }
  await studio.call('strip:set', { id: strip.id, patch: { live: true } });
  return true;
}
const NO_STRIPS = 'this build has no mixer strips to put a source on air';

const audioStatus = async (studio) => (await studio.call('app:boot')).studio.audio;

test(
  'lists the sound cards with their channels, the test tone and the host',
  { skip: noPulse },
  async (t) => {
    const pulse = await soundServer(t);
    const studio = await startStudio(t, { audio: true, env: pulse.env });

    const list = await studio.call('devices:list');
    assert.equal(list.host, 'pulse');
    const outputs = Object.fromEntries(list.outputs.map((device) => [device.name, device]));
    assert.equal(outputs.StudioA?.channels, 2);
    assert.equal(outputs.StudioB?.channels, 4);
    assert.deepEqual(list.inputs.at(-1), { name: TONE, channels: 2, rate: 48000, default: false });
    assert.ok(list.inputs.some(({ name }) => name === 'Monitor of StudioB'));
  },
);

test('plays the test tone on the chosen pair and nowhere else', { skip: noPulse }, async (t) => {
  const pulse = await soundServer(t);
  const studio = await startStudio(t, { audio: true, env: pulse.env });
  const a = pulse.listen('StudioA');
  const b = pulse.listen('StudioB');

  const result = await studio.call('devices:setOutputs', { main: 'StudioB', mainPair: 1 });
  assert.deepEqual(result, {
    main: 'StudioB · 48000 Hz · 4 ch',
    speakers: 'off',
    cue: 'off',
    mixMinus: 'off',
  });
  if (!(await onAir(studio, TONE))) return t.skip(NO_STRIPS);
  await hears(b, [false, false, true, true]);
  await hears(a, [false, false]);

  // The headphones on a pair of their own card carry the programme under pre-listen.
  const moved = await studio.call('devices:setOutputs', {
    main: 'StudioA',
    mainPair: 0,
    cue: 'StudioB',
    cuePair: 1,
  });
  assert.equal(moved.main, 'StudioA · 48000 Hz · 2 ch');
  assert.equal(moved.cue, 'StudioB · outputs 3-4');
  await hears(a, [true, true]);
  await hears(b, [false, false, true, true]);
  await until(() => studio.document('settings')?.devices?.cue === 'StudioB', 'the stored routing');

  // The callers' return, which carries every local source, on the other pair of that card.
  const phone = await studio.call('devices:setOutputs', { cue: '', mixMinus: 'StudioB' });
  assert.equal(phone.mixMinus, 'StudioB · outputs 1-2');
  await hears(b, [true, true, false, false]);

  const unknown = await studio.call('devices:setOutputs', { speakers: 'Nowhere' });
  assert.equal(unknown.speakers, 'ERROR: Output device not found');
  assert.equal(unknown.main, 'StudioA · 48000 Hz · 2 ch');
});

test(
  'captures an input from a sound card, also after its card was away',
  { skip: noPulse },
  async (t) => {
    const pulse = await soundServer(t);
    const studio = await startStudio(t, { audio: true, env: pulse.env });
    await studio.call('devices:setOutputs', { main: 'StudioB', mainPair: 0 });
    if (!(await onAir(studio, 'Monitor of StudioA', 'Line'))) return t.skip(NO_STRIPS);
    const inputOpen = async () =>
      Object.values((await audioStatus(studio)).inputs).includes('Monitor of StudioA');
    await until(inputOpen, 'the open input');

    // A 440 Hz sine played into the other card comes out of the studio.
    const second = Buffer.alloc(48_000 * 8);
    for (let i = 0; i < 48_000; i++) {
      const x = 0.25 * Math.sin((2 * Math.PI * 440 * i) / 48_000);
      second.writeFloatLE(x, i * 8);
      second.writeFloatLE(x, i * 8 + 4);
    }
    const play = () => {
      const player = startProcess(
        t,
        'pacat',
        ['-d', 'studio_a', '--raw', '--format=float32le', '--rate=48000', '--channels=2'],
        { env: { ...process.env, ...pulse.env }, stdio: ['pipe', 'ignore', 'ignore'] },
      );
      player.stdin.on('error', () => {});
      player.stdin.write(second);
      const feed = setInterval(() => player.stdin.write(second), 500);
      const stop = async () => {
        clearInterval(feed);
        await endProcess(player);
      };
      t.after(stop);
      return stop;
    };
    let stopPlaying = play();

    const b = pulse.listen('StudioB');
    await hears(b, [true, true, false, false], 440);

    // Its card goes, so the sound server would have it record from another one: it is closed, and
    // opened again once that very card is back.
    await stopPlaying();
    await pulse.unplug('StudioA');
    await until(async () => !(await inputOpen()), 'the lost input');
    await hears(b, [false, false, false, false], 440);
    await pulse.plug('StudioA');
    await until(inputOpen, 'the input back');
    stopPlaying = play();
    await hears(b, [true, true, false, false], 440);
    assert.match(studio.fileLog(), /input restored: Monitor of StudioA/);
  },
);

test('survives its main card being removed and added again', { skip: noPulse }, async (t) => {
  const pulse = await soundServer(t);
  const studio = await startStudio(t, { audio: true, env: pulse.env });
  await studio.call('devices:setOutputs', { main: 'StudioB', mainPair: 1, cue: 'StudioA' });
  const toneOnAir = await onAir(studio, TONE);
  const a = pulse.listen('StudioA');
  if (toneOnAir) await hears(a, [true, true]);

  await pulse.unplug('StudioB');
  const lost = await until(async () => {
    const audio = await audioStatus(studio);
    return audio.main === 'internal clock (device lost)' && audio;
  }, 'the loss');
  assert.equal(lost.main_ok, false);
  assert.equal(lost.cue, 'StudioA');
  // The internal clock drives the engine: the headphones play on.
  if (toneOnAir) await hears(a, [true, true]);
  assert.ok(!(await studio.call('devices:list')).outputs.some(({ name }) => name === 'StudioB'));

  await pulse.plug('StudioB');
  const b = pulse.listen('StudioB');
  await until(async () => (await audioStatus(studio)).main_ok, 'the return');
  if (toneOnAir) await hears(b, [false, false, true, true]);
  assert.equal((await audioStatus(studio)).main, 'StudioB · 48000 Hz · 4 ch');
  assert.match(studio.fileLog(), /main output restored/);

  // Gone and back at once: the programme must not stay on the card it was moved to.
  await pulse.unplug('StudioB');
  await pulse.plug('StudioB');
  await until(async () => {
    const sinks = await pulse.pactl('list', 'short', 'sinks');
    const sinkB = sinks
      .split('\n')
      .find((line) => line.includes('studio_b'))
      ?.split('\t')[0];
    const streams = (await pulse.pactl('list', 'short', 'sink-inputs')).split('\n');
    return streams.some((line) => line.split('\t')[1] === sinkB && /4ch/.test(line));
  }, 'the programme back on its card');
  if (!toneOnAir) return t.skip(NO_STRIPS);
  await hears(pulse.listen('StudioB'), [false, false, true, true]);
  await hears(a, [true, true]);
});

test('survives its sound server ending and starting again', { skip: noPulse }, async (t) => {
  const pulse = await soundServer(t);
  const studio = await startStudio(t, { audio: true, env: pulse.env });
  await studio.call('devices:setOutputs', { main: 'StudioB', mainPair: 1, cue: 'StudioA' });
  const toneOnAir = await onAir(studio, TONE);

  await pulse.stop();
  await until(async () => !(await audioStatus(studio)).main_ok, 'the loss');
  await pulse.start();
  const b = pulse.listen('StudioB');
  const a = pulse.listen('StudioA');
  const back = await until(async () => {
    const audio = await audioStatus(studio);
    return audio.main_ok && audio.cue_ok && audio;
  }, 'the return of every output');
  assert.equal(back.main, 'StudioB · 48000 Hz · 4 ch');
  if (!toneOnAir) return t.skip(NO_STRIPS);
  await hears(b, [false, false, true, true]);
  await hears(a, [true, true]);
});

test(
  'without a sound server runs on the internal clock, says so, and takes the server when it comes',
  { skip: noPulse },
  async (t) => {
    const pulse = await soundServer(t, { start: false });
    const studio = await startStudio(t, {
      audio: true,
      env: pulse.env,
      documents: { settings: { devices: { speakers: 'A', cue: 'B', mixMinus: 'C' } } },
    });
    const list = await studio.call('devices:list');
    assert.deepEqual(list.outputs, []);
    assert.deepEqual(
      list.inputs.map(({ name }) => name),
      [TONE],
    );
    const warnings = (await studio.call('log:recent')).filter((e) => e.area === 'audio');
    const expected = [
      /^Main output unavailable \(.+\) — running on the internal clock; streams are not affected$/,
      /^speakers output: .+$/,
      /^headphones \/ pre-listen output: .+$/,
      /^mix-minus \(phone\) output: .+$/,
    ];
    assert.equal(warnings.length, expected.length, JSON.stringify(warnings));
    warnings.forEach(({ level, msg }, i) => {
      assert.equal(level, 'warn');
      assert.match(msg, expected[i]);
    });
    const result = await studio.call('devices:setOutputs', { main: 'StudioB', mainPair: 1 });
    assert.match(result.main, /^ERROR: no sound server/);
    const audio = await audioStatus(studio);
    assert.equal(audio.main, 'internal clock');
    assert.match(audio.last_error, /^no sound server/);
    assert.match(studio.fileLog(), /no sound server/);
    const toneOnAir = await onAir(studio, TONE);

    await pulse.start();
    const b = pulse.listen('StudioB');
    await until(async () => (await audioStatus(studio)).main_ok, 'the sound server');
    if (!toneOnAir) return t.skip(NO_STRIPS);
    // Routed anew once the card opened: the pair did not fit while there was no card.
    await hears(b, [false, false, true, true]);
  },
);

test(
  'with --no-audio no device is opened, whatever the settings say',
  { skip: noPulse },
  async (t) => {
    const pulse = await soundServer(t);
    const studio = await startStudio(t, {
      audio: false,
      env: pulse.env,
      documents: { settings: { devices: { main: 'StudioA', cue: 'StudioB' } } },
    });
    const result = await studio.call('devices:setOutputs', { speakers: 'StudioA' });
    assert.deepEqual(result, {
      main: 'internal clock',
      speakers: 'off',
      cue: 'off',
      mixMinus: 'off',
    });
    assert.equal(await pulse.pactl('list', 'short', 'sink-inputs'), '');

    // A selection that is no object changes nothing: the stored one stays whole.
    for (const odd of [undefined, null, 5, ['StudioA']]) {
      assert.equal((await studio.call('devices:setOutputs', odd)).main, 'internal clock');
    }
    await studio.call('devices:setOutputs', { mixMinus: 'StudioB' });
    const stored = await until(() => {
      const devices = studio.document('settings')?.devices;
      return devices?.mixMinus === 'StudioB' && devices;
    }, 'the setting');
    assert.deepEqual(stored, {
      main: 'StudioA',
      cue: 'StudioB',
      speakers: 'StudioA',
      mixMinus: 'StudioB',
    });
  },
);
