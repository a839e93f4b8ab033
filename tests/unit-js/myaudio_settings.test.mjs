// What My audio keeps in the browser's storage, and how it names the sound devices.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { DEFAULTS, deviceChoices, readSettings } from '../../assets/js/myaudio/settings.js';

test('stored settings lie over the defaults key by key', () => {
  const cases = [
    [null, DEFAULTS],
    ['not json', DEFAULTS],
    ['[1,2]', DEFAULTS],
    ['"text"', DEFAULTS],
    ['{"monVol":0.25}', { ...DEFAULTS, monVol: 0.25 }],
    [
      '{"micOn":true,"slot":3,"mic":"abc","unknown":1}',
      { ...DEFAULTS, micOn: true, slot: 3, mic: 'abc' },
    ],
    // Values of the wrong kind or outside their range give the default or the nearest limit.
    [
      '{"monVol":"loud","selfVol":7,"cueVol":-1,"listen":1}',
      { ...DEFAULTS, selfVol: 1, cueVol: 0 },
    ],
    ['{"slot":0,"cueWhere":"moon"}', DEFAULTS],
    ['{"slot":2.5,"cueWhere":"studio"}', { ...DEFAULTS, cueWhere: 'studio' }],
  ];
  for (const [stored, expected] of cases) assert.deepEqual(readSettings(stored), expected, stored);
});

test('devices are named for the choosers', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default - USB Mic' },
    { kind: 'audioinput', deviceId: 'communications', label: 'Communications - USB Mic' },
    { kind: 'audioinput', deviceId: 'a1', label: 'USB Mic' },
    { kind: 'audioinput', deviceId: 'a2', label: '' },
    { kind: 'audiooutput', deviceId: 'o1', label: '' },
    { kind: 'videoinput', deviceId: 'v1', label: 'Camera' },
  ];
  assert.deepEqual(deviceChoices(devices, 'audioinput', { windows: true }), [
    ['', 'Windows default — USB Mic'],
    ['a1', 'USB Mic'],
    ['a2', 'Microphone 3'],
  ]);
  // Without a listed default, one is offered all the same.
  assert.deepEqual(deviceChoices(devices, 'audiooutput', { windows: false }), [
    ['', 'System default'],
    ['o1', 'Output 1'],
  ]);
  const unnamed = [{ kind: 'audiooutput', deviceId: 'default', label: '' }];
  assert.deepEqual(deviceChoices(unnamed, 'audiooutput', { windows: false }), [
    ['', 'System default'],
  ]);
});
