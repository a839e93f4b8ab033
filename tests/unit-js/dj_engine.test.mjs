// The DJ station's audio worklet and analysis worker under node, on generated signals.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { analyze } from '../../assets/js/dj-analyze.js';
import { BLOCK, crossGain, engine, to16, track } from '../support/dj-engine.mjs';

const SR = 48000;
const peakOf = (samples) => samples.reduce((most, v) => Math.max(most, Math.abs(v)), 0);
const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not ${expected}`);

/** Renders until the deck's motor has reached its speed, then returns the next output. */
function playing(e, blocks = 40) {
  e.render(blocks);
  return e.render(4);
}

test('crossfader curves', () => {
  const cases = [
    // [xf, curve, gain of A, gain of B]
    [0, 'smooth', 0.99985, 0.99985],
    [-1, 'smooth', 1, 0],
    [1, 'smooth', 0, 1],
    [-0.97, 'cut', 1, 0],
    [-0.95, 'cut', 1, 1],
  ];
  for (const [xf, curve, a, b] of cases) {
    const x = (xf + 1) / 2;
    near(crossGain(1 - x, curve), a, 1e-5, `A at ${xf} ${curve}`);
    near(crossGain(x, curve), b, 1e-5, `B at ${xf} ${curve}`);
  }
});

test('a deck at the far side of the crossfader is silent, and the master is limited', () => {
  const e = engine();
  e.send({ t: 'load', deck: 1, ...track(2, () => 0.5) });
  e.send({ t: 'play', deck: 1, on: true });
  e.send({ t: 'xf', v: -1 });
  assert.equal(peakOf(playing(e)[0][0]), 0);

  e.send({ t: 'xf', v: 0 });
  e.send({ t: 'master', v: 3 });
  e.take('state');
  const [[left]] = playing(e, 20);
  near(peakOf(left), 0.98, 1e-6, 'limited master');
  const states = e.take('state');
  near(states.at(-1).m, 1.5 * 0.99985, 1e-3, 'reported master peak');
});

test('EQ kills, and a filter in its dead zone is bypassed', () => {
  const e = engine();
  const dcGain = ({ b0, b1, b2, a1, a2 }) => (b0 + b1 + b2) / (1 + a1 + a2);
  const low = () => e.processor.decks[0].eq[0];
  for (const [db, expected] of [
    [-26, -60],
    [-25.9, -25.9],
    [6, 6],
  ]) {
    e.send({ t: 'eq', deck: 0, band: 0, v: db });
    near(20 * Math.log10(dcGain(low())), expected, 0.01, `low shelf at ${db} dB`);
  }
  for (const v of [0.01, -0.01]) {
    e.send({ t: 'filter', deck: 0, v });
    assert.equal(e.processor.decks[0].filterOn, false);
  }
  e.send({ t: 'filter', deck: 0, v: -1 });
  assert.equal(e.processor.decks[0].filterOn, true);
});

test('the studio feed: 16-bit samples, and a fresh block at each switch', () => {
  for (const [v, sample] of [
    [1, 32767],
    [-1, -32767],
    [-0.5, -16383],
    [1.5, 32767],
    [0.25, 8191],
  ]) {
    assert.equal(to16(v), sample, `${v}`);
  }
  const values = [0.5, -0.5, 0.25, -0.25];
  const e = engine();
  e.send({ t: 'load', deck: 0, ...track(4, (i) => values[i % 4]) });
  e.send({ t: 'xcurve', v: 'cut' });
  e.send({ t: 'play', deck: 0, on: true });
  e.render(40); // the motor is up to speed
  e.send({ t: 'send', on: true });
  e.render(8); // 1024 frames, thrown away by the next switch
  e.send({ t: 'send', on: false });
  e.send({ t: 'seek', deck: 0, pos: 0 });
  e.send({ t: 'send', on: true });
  e.render(SEND_BLOCKS);
  const [block] = e.take('pcm');
  const samples = new Int16Array(block.b);
  assert.equal(samples.length, 4096);
  // The first frames after the switch read the track from where it was sought.
  const lefts = [...samples.slice(0, 8)].filter((_, i) => i % 2 === 0);
  assert.deepEqual(lefts, [16383, -16383, 8191, -8191]);
});
const SEND_BLOCKS = 2048 / BLOCK;

test('a loop set behind the position jumps to its start and then repeats', () => {
  const e = engine();
  e.send({ t: 'load', deck: 0, ...track(4) });
  e.send({ t: 'seek', deck: 0, pos: 2 * SR });
  e.send({ t: 'loop', deck: 0, loop: [SR, SR + 4800] });
  assert.equal(e.processor.decks[0].pos, SR);
  e.send({ t: 'play', deck: 0, on: true });
  e.render(200);
  const { pos } = e.processor.decks[0];
  assert.ok(pos >= SR && pos < SR + 4800, `inside the loop: ${pos}`);
});

test('the hand: a stopped record glides to where it was let go; backwards stops at 0', () => {
  const e = engine();
  e.send({ t: 'load', deck: 0, ...track(4) });
  e.send({ t: 'seek', deck: 0, pos: SR });
  e.send({ t: 'touch', deck: 0, on: true });
  e.send({ t: 'scrub', deck: 0, d: 4800 });
  e.send({ t: 'touch', deck: 0, on: false });
  e.render(100);
  near(e.processor.decks[0].pos, SR + 4800, 1, 'glided position');
  assert.equal(e.processor.decks[0].rate, 0);

  e.send({ t: 'touch', deck: 0, on: true });
  e.send({ t: 'scrub', deck: 0, d: -10 * SR });
  e.render(400);
  assert.ok(e.processor.decks[0].pos < 1, 'at the start');
  assert.deepEqual(e.take('end'), []);
});

test('a playing deck that reaches the end stops and says so', () => {
  const e = engine();
  e.send({ t: 'load', deck: 0, ...track(0.05) });
  e.send({ t: 'play', deck: 0, on: true });
  e.render(40);
  assert.deepEqual(e.take('end'), [{ t: 'end', deck: 0 }]);
  assert.equal(e.processor.decks[0].playing, false);
});

/** Control vinyl turning at `speed` (negative backwards), fed to deck A's input. */
function timecode(e, speed, fc = 1000, amplitude = 0.3) {
  let phase = 0;
  return () => {
    const l = new Float32Array(BLOCK);
    const r = new Float32Array(BLOCK);
    for (let i = 0; i < BLOCK; i++) {
      phase += (2 * Math.PI * fc * speed) / SR;
      l[i] = amplitude * Math.cos(phase);
      r[i] = amplitude * Math.sin(phase);
    }
    e.inputs[0] = [l, r];
  };
}

test('a control record drives the speed and direction of its deck', () => {
  const cases = [
    // [record speed, carrier, reversed, expected deck speed]
    [1, 1000, false, 1],
    [-0.5, 1000, false, -0.5],
    [1.08, 2000, false, 1.08],
    [1, 1000, true, -1],
    [0, 1000, false, 0],
  ];
  for (const [speed, fc, rev, expected] of cases) {
    const e = engine();
    e.send({ t: 'load', deck: 0, ...track(20) });
    e.send({ t: 'seek', deck: 0, pos: 10 * SR });
    e.send({ t: 'tc', deck: 0, on: true, fc, rev });
    e.render(400, timecode(e, speed, fc));
    const deck = e.processor.decks[0];
    near(deck.rate, expected, 0.01, `deck speed for ${speed} at ${fc} Hz${rev ? ' reversed' : ''}`);
    const [state] = e.take('state').slice(-1);
    near(state.d[0].tc.rate, expected, 0.01, 'reported turntable speed');
  }

  const e = engine();
  e.send({ t: 'load', deck: 0, ...track(4) });
  e.send({ t: 'tc', deck: 0, on: true });
  e.render(100); // no input connected
  assert.equal(e.processor.decks[0].rate, 0);
});

test('pre-listen reaches only the headphones, never the master or the studio feed', () => {
  const e = engine();
  e.send({ t: 'load', deck: 'pre', ...track(2, (i) => Math.sin(i / 20) * 0.5) });
  e.send({ t: 'play', deck: 'pre', on: true });
  e.send({ t: 'send', on: true });
  const [master, phones] = e.render(64);
  assert.equal(peakOf(master[0]) + peakOf(master[1]), 0);
  assert.ok(peakOf(phones[0]) > 0.4);
  const blocks = e.take('pcm');
  assert.equal(blocks.length, 4);
  for (const { b } of blocks) assert.ok(new Int16Array(b).every((v) => v === 0));
  assert.deepEqual(e.take('state').at(-1).pre.playing, true);
});

test('headphone routings', () => {
  // Deck A (0.4) is cued, deck B (0.2) is not; both are in the master.
  const cases = [
    // [local, cueSplit, cueMix, output 0 [l, r], output 1 [l, r]]
    ['master', false, 0, [0.6, 0.6], [0.4, 0.4]],
    ['phones', false, 0, [0.4, 0.4], [0.4, 0.4]],
    ['phones', false, 1, [0.6, 0.6], [0.6, 0.6]],
    ['phones', false, 0.5, [0.5, 0.5], [0.5, 0.5]],
    ['phones', true, 0, [0.4, 0.6], [0.4, 0.6]],
  ];
  for (const [local, on, cueMix, out0, out1] of cases) {
    const e = engine();
    e.send({ t: 'load', deck: 0, ...track(2, () => 0.4) });
    e.send({ t: 'load', deck: 1, ...track(2, () => 0.2) });
    for (const deck of [0, 1]) e.send({ t: 'play', deck, on: true });
    e.send({ t: 'xcurve', v: 'cut' });
    e.send({ t: 'cue', deck: 0, on: true });
    Object.entries({ local, cueMix }).forEach(([t, v]) => e.send({ t, v }));
    e.send({ t: 'cueSplit', on });
    const [a, b] = playing(e);
    const last = (channel) => channel.at(-1);
    const what = `${local} split ${on} blend ${cueMix}`;
    [a, b].forEach((output, o) =>
      output.forEach((channel, c) =>
        near(last(channel), [out0, out1][o][c], 1e-4, `${what} ${o}/${c}`),
      ),
    );
  }
});

/** A kick drum every beat, the first at `first` seconds. */
function clickTrack(bpm, seconds, first = 0) {
  const L = new Float32Array(seconds * SR);
  const period = (60 / bpm) * SR;
  for (let beat = first * SR; beat < L.length; beat += period) {
    const start = Math.round(beat);
    for (let i = 0; i < 0.2 * SR && start + i < L.length; i++) {
      const envelope = Math.exp(-i / (0.05 * SR)) * Math.min(1, i / (0.005 * SR));
      L[start + i] += 0.8 * Math.sin((2 * Math.PI * 60 * i) / SR) * envelope;
    }
  }
  return L;
}

/** How far the point `at` lies from the nearest line of the lattice `origin` + n × `period`. */
function miss(at, origin, period) {
  const offset = (((at - origin) % period) + period) % period;
  return Math.min(offset, period - offset);
}

test('click tracks give their tempo and first beat', () => {
  const cases = [
    // [played tempo, seconds, first click, reported tempo]
    [120, 30, 0.3, 120],
    [128, 10, 0.1, 128],
    [75, 40, 0.5, 150],
    [175, 40, 0.2, 87.5],
    [124, 200, 0.37, 124],
    [126.5, 300, 0.2, 126.5],
  ];
  for (const [bpm, seconds, first, reported] of cases) {
    const L = clickTrack(bpm, seconds, first);
    const result = analyze(L, L, SR, 150);
    assert.equal(result.bpm, reported, `tempo of ${bpm} BPM`);
    assert.equal(result.peaks.length, Math.ceil(L.length / 320));
    // From the first beat to the last, the grid and the kicks stay together, whatever part of the
    // track the analysis looked at.
    const grid = 60 / result.bpm;
    const kicks = 60 / bpm;
    const [sparse, dense] = grid >= kicks ? [grid, kicks] : [kicks, grid];
    const [sparseAt, denseAt] = grid >= kicks ? [result.beat0, first] : [first, result.beat0];
    for (const n of [0, 7, Math.floor(seconds / sparse) - 2]) {
      const at = sparseAt + n * sparse;
      assert.ok(miss(at, denseAt, dense) < 0.015, `${bpm} BPM: beat ${n} at ${at.toFixed(3)} s`);
    }
  }
});

test('silence has no tempo and the quiet colour', () => {
  const L = new Float32Array(5 * SR);
  const { bpm, beat0, peaks, col } = analyze(L, L, SR, 150);
  assert.deepEqual([bpm, beat0], [0, 0]);
  assert.ok(peaks.every((v) => v === 0));
  for (let i = 0; i < col.length; i += 3) assert.deepEqual([...col.slice(i, i + 3)], [70, 50, 70]);
});
