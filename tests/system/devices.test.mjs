// The studio's sound cards through the real program, on a PulseAudio server of the test's own
// with two null sinks: one stereo at 48 kHz, one of four channels at 44.1 kHz.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { startProcess, startStudio, tempFolder, until } from '../support/studio.mjs';

const run = promisify(execFile);

const SINKS = {
  StudioA: 'sink_name=studio_a rate=48000 channels=2',
  StudioB: 'sink_name=studio_b rate=44100 channels=4',
};

/** A private sound server that ends with the test. */
async function soundServer(t) {
  const home = tempFolder(t);
  const socket = path.join(home, 'native');
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: home, PULSE_SERVER: `unix:${socket}` };
  const sinks = Object.entries(SINKS).flatMap(([description, options]) => [
    '-L',
    `module-null-sink ${options} sink_properties=device.description=${description}`,
  ]);
  startProcess(
    t,
    'pulseaudio',
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--disallow-exit',
      '-L',
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      ...sinks,
    ],
    { env, stdio: 'ignore' },
  );
  const pactl = async (...args) => (await run('pactl', args, { env })).stdout;
  await until(() => pactl('list', 'short', 'sinks').catch(() => ''), 'the sound server');
  return { env: { HOME: home, XDG_RUNTIME_DIR: home, PULSE_SERVER: env.PULSE_SERVER }, pactl };
}

test('lists the sound cards with the test tone, and plays a chosen pair', async (t) => {
  const pulse = await soundServer(t);
  const studio = await startStudio(t, { audio: true, env: pulse.env });

  const list = await studio.call('devices:list');
  assert.equal(list.host, 'pulse');
  const outputs = Object.fromEntries(list.outputs.map((device) => [device.name, device]));
  assert.equal(outputs.StudioA?.channels, 2);
  assert.equal(outputs.StudioB?.channels, 4);
  assert.equal(list.inputs.at(-1).name, 'Solvane Test Tone (1 kHz)');
  assert.ok(list.inputs.some(({ name }) => name === 'Monitor of StudioB'));

  const result = await studio.call('devices:setOutputs', {
    main: 'StudioB',
    mainPair: 1,
    speakers: 'StudioB',
    speakersPair: 0,
    cue: 'StudioA',
  });
  assert.deepEqual(result, {
    main: 'StudioB · 48000 Hz · 4 ch',
    speakers: 'StudioB · outputs 1-2',
    cue: 'StudioA',
    mixMinus: 'off',
  });
  const inputs = await pulse.pactl('list', 'short', 'sink-inputs');
  assert.equal(inputs.trim().split('\n').length, 2, inputs);
  await until(() => studio.document('settings')?.devices?.mainPair === 1, 'the stored routing');

  const unknown = await studio.call('devices:setOutputs', { cue: 'Nowhere' });
  assert.equal(unknown.cue, 'ERROR: Output device not found');
  assert.equal(unknown.main, 'StudioB · 48000 Hz · 4 ch');
});

test('without a sound server the studio runs on the internal clock and says so', async (t) => {
  const nowhere = path.join(tempFolder(t), 'none');
  const studio = await startStudio(t, {
    audio: true,
    env: { PULSE_SERVER: `unix:${nowhere}` },
    documents: { settings: { devices: { speakers: 'A', cue: 'B', mixMinus: 'C' } } },
  });
  const list = await studio.call('devices:list');
  assert.deepEqual(list.outputs, []);
  assert.deepEqual(
    list.inputs.map(({ name }) => name),
    ['Solvane Test Tone (1 kHz)'],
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
  const result = await studio.call('devices:setOutputs', { main: '' });
  assert.match(result.main, /^ERROR: /);
  assert.match(studio.fileLog(), /\[audio\] Main output unavailable/);
});

test('with --no-audio no device is opened, whatever the settings say', async (t) => {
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
  assert.equal((await pulse.pactl('list', 'short', 'sink-inputs')).trim(), '');
  await until(() => studio.document('settings')?.devices?.speakers === 'StudioA', 'the setting');
});
