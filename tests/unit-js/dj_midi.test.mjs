// The DJ station's controller decoding, built-in mapping, learning and deck mirroring under node.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  Controllers,
  decodeRelative,
  learnStep,
  mirrorDeckB,
  PRESETS,
  presetFor,
} from '../../assets/js/dj-midi.js';

/** A decoder with `map` whose actions are kept as [name, deck, value, isButton]. */
function decoder(map) {
  const actions = [];
  const controllers = new Controllers((...action) => actions.push(action));
  controllers.map = map;
  return { controllers, actions, send: (...bytes) => controllers.receive(bytes, 'test') };
}

const ddj = () => decoder(presetFor('Pioneer DDJ-FLX4 MIDI 1'));

test('the built-in mapping is found by the device name', () => {
  for (const name of ['DDJ-400', 'ddj400', 'Pioneer DDJ-FLX4'])
    assert.equal(presetFor(name)?.id, 'ddj400');
  assert.equal(presetFor('Mixtrack Pro'), undefined);
  const { msgs } = PRESETS[0];
  assert.equal(msgs['n:9:3'], 'hot4:1');
  assert.equal(msgs['n:7:102'], 'bloop0.5:0');
  assert.equal(msgs['c:6:31'], 'xf');
});

test('buttons, faders and a 14-bit fader', () => {
  const { actions, send } = ddj();
  send(0x90, 11, 127); // PLAY A pressed
  send(0x80, 11, 0);
  send(0x91, 12, 127); // CUE B pressed
  send(0x91, 12, 0); // and released by a note on of velocity 0
  send(0xb0, 19, 127); // channel fader A, high byte
  send(0xb0, 51, 0); // its low byte
  send(0xb6, 31, 0); // crossfader
  send(0xa0, 11, 1); // aftertouch is not for us
  assert.deepEqual(actions, [
    ['play', 0, 1, true],
    ['play', 0, 0, true],
    ['cue', 1, 1, true],
    ['cue', 1, 0, true],
    ['ch', 0, 1, false],
    ['ch', 0, 16256 / 16383, false],
    ['xf', null, 0, false],
  ]);
});

test('jog wheels in both encodings; a jog is never a low byte', () => {
  const cases = [
    // [encoding, value, movement]
    ['offset', 65, 1],
    ['offset', 63, -1],
    ['twos', 1, 1],
    ['twos', 127, -1],
  ];
  for (const [encoding, value, movement] of cases)
    assert.equal(decodeRelative(value, encoding), movement);

  const { actions, send } = ddj();
  send(0xb0, 33, 66);
  assert.deepEqual(actions, [['jog', 0, 2, false]]);

  // Control 33 when control 1 is a jog: neither its own action nor a low byte.
  const own = decoder({ jogEnc: 'offset', msgs: { 'c:0:1': 'jog:0' } });
  own.send(0xb0, 1, 65);
  own.send(0xb0, 33, 10);
  assert.deepEqual(own.actions, [['jog', 0, 1, false]]);
});

test('an inverted tempo control', () => {
  const { actions, send } = decoder({ tempoInvert: true, msgs: { 'c:2:5': 'tempo:1' } });
  send(0xb2, 5, 127);
  assert.deepEqual(actions, [['tempo', 1, 0, false]]);
});

/** Runs a learning step over a list of messages and gives its result. */
async function learn(kind, messages) {
  const controllers = new Controllers(() => {});
  const result = learnStep(controllers, kind);
  for (const bytes of messages) controllers.receive(bytes, 'test');
  if (controllers.learning) learnStep.cancel();
  return result;
}

test('learning one control', async () => {
  assert.deepEqual(
    await learn('button', [
      [0xb0, 3, 0],
      [0x93, 40, 0],
      [0x93, 41, 100],
    ]),
    {
      key: 'n:3:41',
    },
  );
  // A 14-bit fader sends its low byte as often as its high byte: the high byte is the fader.
  const fader = [];
  for (let v = 0; v < 8; v++) fader.push([0xb0, 51, (v * 70) % 128], [0xb0, 19, v * 15]);
  assert.deepEqual(await learn('fader', fader), { key: 'c:0:19' });
  // Too little movement is no fader.
  assert.equal(
    await learn(
      'fader',
      [1, 2, 3, 4, 5, 6].map((v) => [0xb0, 7, 60 + v]),
    ),
    null,
  );

  const spin = (values) => [[0x90, 54, 127], ...values.map((v) => [0xb0, 33, v])];
  assert.deepEqual(await learn('jog', spin([65, 66, 65, 64, 66, 65])), {
    key: 'c:0:33',
    enc: 'offset',
    touchKey: 'n:0:54',
  });
  assert.deepEqual(await learn('jog', spin([1, 2, 127, 126, 1, 1])), {
    key: 'c:0:33',
    enc: 'twos',
    touchKey: 'n:0:54',
  });
});

test('deck B mirrored from deck A', () => {
  const msgs = {
    'n:0:11': 'play:0',
    'c:0:19': 'ch:0',
    'n:1:11': 'play:1',
    'c:1:19': 'gain:1',
    xf: 'xf',
  };
  assert.equal(mirrorDeckB(msgs, 'n:0:11', 'n:1:11'), true);
  assert.equal(msgs['c:1:19'], 'gain:1', 'a key mapped already stays');
  assert.equal(msgs['n:1:11'], 'play:1');

  const more = { 'n:0:11': 'play:0', 'n:0:12': 'cue:0', 'c:0:4': 'gain:0' };
  assert.equal(mirrorDeckB(more, 'n:0:11', 'n:1:11'), true);
  assert.deepEqual([more['n:1:12'], more['c:1:4']], ['cue:1', 'gain:1']);

  for (const [a, b] of [
    ['n:0:11', 'n:0:11'],
    ['n:0:11', 'n:1:12'],
    ['n:0:11', 'c:1:11'],
  ]) {
    assert.equal(mirrorDeckB({}, a, b), false, `${a} and ${b}`);
  }
});
