// The network audio processors under node, on generated signals: the player's jitter buffer, its
// drift correction, underruns and overruns, and the capture's blocks and sample conversion.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const RATE = 48_000;
const QUANTUM = 128;
const processors = new Map();

class FakePort {
  posted = [];
  onmessage = null;
  postMessage(data, transfer = []) {
    this.posted.push({ data, transfer });
  }
  /** Delivers a message to the processor, as the audio thread does between render calls. */
  deliver(data) {
    this.onmessage?.({ data });
  }
}

globalThis.sampleRate = RATE;
globalThis.AudioWorkletProcessor = class {
  port = new FakePort();
};
globalThis.registerProcessor = (name, processor) => processors.set(name, processor);
await import('../../assets/js/stream-worklet.js');

const player = (targetMs) => new (processors.get('sv-player'))({ processorOptions: { targetMs } });
const capture = () => new (processors.get('sv-capture'))({});

/** Interleaved 16-bit stereo whose left sample counts frames from `first` and right is −left. */
function ramp(frames, first = 0) {
  const samples = new Int16Array(frames * 2);
  for (let f = 0; f < frames; f++) {
    const value = ((first + f) % 32000) + 1;
    samples[2 * f] = value;
    samples[2 * f + 1] = -value;
  }
  return samples.buffer;
}
/** The frame number that a ramp sample played as. */
const frameOf = (x) => Math.round(x * 32768) - 1;

function render(processor, { frames = QUANTUM, channels = 2 } = {}) {
  const output = Array.from({ length: channels }, () => new Float32Array(frames).fill(NaN));
  assert.equal(processor.process([], [output]), true);
  return output;
}

/** Renders calls until at least `count` frames have played, and gives all their left samples. */
function playFrames(processor, count) {
  const left = [];
  while (left.length < count) left.push(...render(processor)[0]);
  return left;
}

test('the player buffers whole frames and jumps back to near-live when messages pile up', () => {
  const p = player(70);
  assert.equal(p.target, 3360);
  p.port.deliver(new Int16Array([100, -100, 7]).buffer); // the odd sample is ignored
  assert.equal(p.fill, 1);
  p.port.deliver(new Uint8Array([1, 0, 2]).buffer); // an odd byte count holds no whole frame
  p.port.deliver('nonsense');
  p.port.deliver({ on: true });
  assert.equal(p.fill, 1);

  // More than four times the target leaves exactly the newest target frames.
  p.port.deliver('reset');
  assert.equal(p.fill, 0);
  p.port.deliver(ramp(4 * 3360 + 1));
  assert.equal(p.fill, 3360);
  const [left, right] = render(p);
  assert.equal(frameOf(left[0]), 4 * 3360 + 1 - 3360);
  assert.equal(right[0], -left[0]);

  // A target so large that four of it do not fit: a full buffer drops its oldest frames.
  const late = player(300);
  late.port.deliver(ramp(50_000));
  assert.equal(late.fill, late.cap - 1);
  assert.equal(frameOf(render(late)[0][0]), 50_000 - (late.cap - 1));
});

test('the player waits for its target, and after running dry waits for it again', () => {
  const p = player(70);
  p.port.deliver(ramp(3359));
  assert.deepEqual([...render(p)[0]], Array(QUANTUM).fill(0));
  p.port.deliver(ramp(1, 3359));
  const total = 3360 + QUANTUM * 4;
  const left = playFrames(p, total);
  // Every frame plays in order; below the band (at the end) one in 400 plays twice.
  const sounding = left.findIndex((x) => x === 0);
  const frames = left.slice(0, sounding).map(frameOf);
  assert.equal(frames[0], 0);
  assert.equal(frames.at(-1), 3359);
  assert.ok(frames.slice(1).every((frame, i) => frame - frames[i] === 1 || frame === frames[i]));
  assert.ok(sounding > 3360 && sounding % QUANTUM !== 0, 'dry in the middle of a call');
  // The rest is silence: underrun for the rest of that call, then waiting for the target.
  assert.ok(left.slice(sounding).every((x) => x === 0));
  assert.equal(p.primed, false);
  const underrun = QUANTUM - (sounding % QUANTUM);
  assert.equal(p.under, underrun);

  p.port.deliver(ramp(3000, 5000));
  assert.ok(
    render(p)[0].every((x) => x === 0),
    'not primed below the target',
  );
  assert.equal(p.under, underrun, 'waiting is not underrun');
  p.port.deliver(ramp(360, 8000));
  assert.equal(frameOf(render(p)[0][0]), 5000);
});

test('the player corrects drift by one frame in 400, and only outside its band', () => {
  // Each case keeps the fill in one region by topping it up before every render call.
  const cases = [
    { name: 'between lo and hi', keep: 3360, consumedPer400: 400 },
    { name: 'above hi', keep: 6000, consumedPer400: 401 },
    { name: 'below lo', keep: 1500, consumedPer400: 399 },
  ];
  for (const { name, keep, consumedPer400 } of cases) {
    const p = player(70);
    p.port.deliver(ramp(3360));
    let written = 3360;
    const played = [];
    for (let call = 0; call < 50; call++) {
      // Priming needs the target; after that the fill is held where the case wants it.
      const missing = keep - p.fill;
      if (call > 0 && missing > 0) {
        p.port.deliver(ramp(missing, written));
        written += missing;
      } else if (call > 0 && missing < 0) {
        p.rd = (p.rd - missing) % p.cap;
        p.fill = keep;
      }
      const before = p.rd;
      const [left] = render(p);
      played.push(...left.map(frameOf));
      assert.ok(p.rd !== before || p.fill === 0, name);
    }
    // Over a whole run of 400 output frames within one call the step between frames shows it.
    const steps = played.slice(1).map((frame, i) => frame - played[i]);
    const skips = steps.filter((step) => step === 2).length;
    const repeats = steps.filter((step) => step === 0).length;
    const expectedSkips = consumedPer400 === 401 ? Math.floor((played.length - 1) / 400) : 0;
    const expectedRepeats = consumedPer400 === 399 ? Math.floor((played.length - 1) / 400) : 0;
    assert.ok(Math.abs(skips - expectedSkips) <= 1, `${name}: ${skips} skips`);
    assert.ok(Math.abs(repeats - expectedRepeats) <= 1, `${name}: ${repeats} repeats`);
    if (consumedPer400 === 400) assert.equal(skips + repeats, 0, name);
  }
});

/**
 * Feeds 20 ms messages from a studio whose clock runs `ratio` times this sound card's, with their
 * arrival jittered by up to `jitterMs`, for `seconds` of playing; gives the fill seen at each call.
 */
function simulate({ ratio, seconds, jitterMs = 0 }) {
  const p = player(70);
  let seed = 7;
  const random = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const messageFrames = 960;
  let produced = 0;
  let nextSend = 0; // in frames of this card's clock
  const queued = []; // messages in flight, with the card time they arrive
  const fills = [];
  for (let now = 0; now < seconds * RATE; now += QUANTUM) {
    while (nextSend <= now) {
      const arrives = nextSend + Math.floor(random() * jitterMs * 48);
      queued.push({ arrives, buffer: ramp(messageFrames, produced) });
      produced += messageFrames;
      nextSend += messageFrames / ratio;
    }
    // A message never overtakes an earlier one on one socket.
    let ready = 0;
    while (ready < queued.length && queued[ready].arrives <= now) ready++;
    for (const { buffer } of queued.splice(0, ready)) p.port.deliver(buffer);
    render(p);
    fills.push(p.fill);
  }
  // The first second primes and settles.
  return { p, fills: fills.slice(RATE / QUANTUM), produced };
}

test('the player follows a studio clock that runs fast or slow and rides out jitter', () => {
  for (const ratio of [1.002, 0.998, 1]) {
    const { p, fills } = simulate({ ratio, seconds: 120, jitterMs: 30 });
    const low = Math.min(...fills);
    const high = Math.max(...fills);
    // Uncorrected, 0.2 % over two minutes would move the buffer by 240 ms (11520 frames).
    assert.equal(p.under, 0, `ratio ${ratio}: underrun`);
    assert.ok(low > 0 && high < p.target * 1.7 + 960 + 30 * 48, `ratio ${ratio}: ${low}…${high}`);
  }
});

test('the player reports its peak, delay and underruns every 12 calls', () => {
  const p = player(70);
  p.port.deliver(ramp(4000));
  for (let call = 0; call < 11; call++) render(p);
  assert.equal(p.port.posted.length, 0);
  render(p);
  const [{ data }] = p.port.posted;
  assert.deepEqual(Object.keys(data).sort(), ['ms', 'pk', 'under']);
  assert.equal(data.ms, Math.round(((4000 - 12 * QUANTUM) / RATE) * 1000));
  assert.equal(data.under, 0);
  assert.equal(data.pk, (12 * QUANTUM) / 32768, 'the loudest of the frames played');
});

test('a one-channel player output plays the left sample', () => {
  const p = player(70);
  p.port.deliver(ramp(3360));
  const [mono] = render(p, { channels: 1 });
  assert.deepEqual([...mono.subarray(0, 3)].map(frameOf), [0, 1, 2]);
});

test('the capture sends 20 ms blocks of limited 16-bit samples', () => {
  const c = capture();
  assert.equal(c.size, 960);
  const values = [1.5, -1, 0.99999, -1.5, 0.5, -0.25, NaN];
  const expected = [32767, -32767, 32766, -32767, 16383, -8191, 0];
  const x = new Float32Array(960);
  x.set(values);
  const y = new Float32Array(960);
  y[500] = -0.75; // louder on the second channel
  const output = [new Float32Array(QUANTUM).fill(1)];
  const blocks = [];
  // 960 samples arrive in calls of 128: the block ends in the middle of the eighth.
  for (let at = 0; at < 1024; at += QUANTUM) {
    const size = Math.min(QUANTUM, 960 - at);
    const xs = new Float32Array(QUANTUM);
    const ys = new Float32Array(QUANTUM);
    if (size > 0) {
      xs.set(x.subarray(at, at + size));
      ys.set(y.subarray(at, at + size));
    }
    assert.equal(c.process([[xs, ys]], [output]), true);
    assert.ok(
      output[0].every((v) => v === 0),
      'the output is silent',
    );
    blocks.push(...c.port.posted.splice(0));
  }
  assert.equal(blocks.length, 1);
  const [{ data, transfer }] = blocks;
  assert.deepEqual(transfer, [data.b]);
  const samples = new Int16Array(data.b);
  assert.equal(samples.length, 960);
  assert.deepEqual([...samples.subarray(0, values.length)], expected);
  assert.equal(samples[500], Math.trunc(-0.75 * 32767));
  assert.equal(data.pk, 1);
  assert.equal(c.i, 1024 - 960, 'the next block has begun');
});

test('the capture switched off posts only its peaks, and keeps running without input', () => {
  const c = capture();
  c.port.deliver({ on: false });
  c.port.deliver('on');
  const tone = Float32Array.from({ length: QUANTUM }, (_, i) => 0.5 * Math.sin(i / 5));
  for (let call = 0; call < 15; call++) c.process([[tone]], [[new Float32Array(QUANTUM)]]);
  const posted = c.port.posted.splice(0).map(({ data }) => data);
  assert.equal(posted.length, 2);
  for (const report of posted) {
    assert.deepEqual(Object.keys(report), ['pk']);
    assert.ok(report.pk > 0.49 && report.pk <= 0.5);
  }
  c.port.deliver({ on: 1 });
  for (let call = 0; call < 8; call++) c.process([[tone]], [[new Float32Array(QUANTUM)]]);
  assert.ok(c.port.posted.at(-1).data.b instanceof ArrayBuffer);
  // A disconnected source gives no input channels.
  assert.equal(c.process([[]], [[new Float32Array(QUANTUM)]]), true);
  assert.equal(c.process([], []), true);
});

test('sizes follow the sample rate', () => {
  globalThis.sampleRate = 44_100;
  try {
    const p = player(0);
    assert.deepEqual([p.cap, p.target], [44_100, 3087]);
    assert.equal(capture().size, 882);
  } finally {
    globalThis.sampleRate = RATE;
  }
});
