// The headset's sample work, run under node: the capture cut to 8 kHz and the playback schedule.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { Downsampler, nextStart } from '../../assets/js/phones/headset.js';

test('the headset takes every sixth sample of a smoothed signal and plays just ahead', () => {
  const downsampler = new Downsampler();
  const sizes = [0, 1, 2].map(() => downsampler.take(new Float32Array(2048).fill(1)).length);
  assert.deepEqual(sizes, [341, 341, 342], 'the remainder carries over between blocks');
  const settled = downsampler.take(new Float32Array(2048).fill(2));
  assert.equal(settled.at(-1), 32767, 'limited to full scale');

  const cases = [
    [10.1, 10, 10.1],
    [10.5, 10, 10.08],
    [10.02, 10, 10.08],
    [9, 10, 10.08],
  ];
  for (const [scheduled, now, start] of cases) {
    assert.ok(Math.abs(nextStart(scheduled, now) - start) < 1e-9, `${scheduled} at ${now}`);
  }
});
