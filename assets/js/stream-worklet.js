// Network audio on the audio thread: "sv-player" plays the studio's 16-bit stereo feed through a
// small jitter buffer, "sv-capture" cuts a microphone into 20 ms blocks of 16-bit mono samples.
// Neither opens a socket: the page moves the bytes between its sockets and these ports. Every size
// follows from the context's sample rate; the figures in comments are those at 48 kHz.

const BUFFER_SECONDS = 1;
const DEFAULT_TARGET_MS = 70;
/** More than this many times the target buffered and the player jumps back to near-live. */
const LATE_FACTOR = 4;
/** Above target × HIGH the player skips a frame now and then, below target × LOW it repeats one. */
const HIGH_FACTOR = 1.7;
const LOW_FACTOR = 0.5;
/** One frame in this many is skipped or repeated: 0.25 % of speed, inaudible, enough for drift. */
const DRIFT_PERIOD = 400;
const REPORT_EVERY_CALLS = 12;
const BLOCKS_PER_SECOND = 50;
const INT16_IN = 32768;
const INT16_OUT = 32767;

const clamp = (x) => (x > 1 ? 1 : x < -1 ? -1 : x);

/**
 * Plays interleaved 16-bit stereo (ArrayBuffers posted to its port) on its two-channel output.
 * It starts playing once `target` frames are buffered, plays silence frame by frame when the buffer
 * runs dry and then waits for `target` frames again. It keeps the buffer between target × 0.5 and
 * target × 1.7 by skipping or repeating one frame in 400, which follows the clock difference
 * between the studio and this sound card without resampling. The text "reset" empties it.
 * Every 12 render calls it posts { pk, ms, under }: the peak since the last report, the buffered
 * delay in milliseconds and the frames played as silence since it was made.
 */
class Player extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.cap = Math.round(sampleRate * BUFFER_SECONDS); // 48000 frames
    this.l = new Float32Array(this.cap);
    this.r = new Float32Array(this.cap);
    this.w = 0;
    this.rd = 0;
    this.fill = 0;
    const targetMs = options?.processorOptions?.targetMs || DEFAULT_TARGET_MS;
    this.target = Math.round((sampleRate * targetMs) / 1000); // 3360 frames at 70 ms
    this.primed = false;
    this.k = 0;
    this.under = 0;
    this.pk = 0;
    this.n = 0;
    this.port.onmessage = ({ data }) => {
      if (data instanceof ArrayBuffer) this.push(data);
      else if (data === 'reset') this.reset();
    };
  }

  push(buffer) {
    const samples = new Int16Array(buffer, 0, buffer.byteLength >> 1);
    const frames = samples.length >> 1;
    const { cap, l, r } = this;
    for (let f = 0; f < frames; f++) {
      if (this.fill >= cap - 1) {
        this.rd = (this.rd + 1) % cap;
        this.fill--;
      }
      l[this.w] = samples[2 * f] / INT16_IN;
      r[this.w] = samples[2 * f + 1] / INT16_IN;
      this.w = (this.w + 1) % cap;
      this.fill++;
    }
    if (this.fill > this.target * LATE_FACTOR) {
      // The page was busy and messages piled up: keep the newest `target` frames.
      this.rd = (this.rd + this.fill - this.target) % cap;
      this.fill = this.target;
    }
  }

  reset() {
    this.w = 0;
    this.rd = 0;
    this.fill = 0;
    this.primed = false;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const L = out?.[0];
    if (!L) return true;
    // A one-channel output gets the left sample.
    const R = out.length > 1 ? out[1] : null;
    if (!this.primed) {
      if (this.fill < this.target) {
        L.fill(0);
        R?.fill(0);
        return true;
      }
      this.primed = true;
    }
    const { cap, l, r } = this;
    const hi = this.target * HIGH_FACTOR; // 5712 frames
    const lo = this.target * LOW_FACTOR; // 1680 frames
    let peak = 0;
    for (let i = 0; i < L.length; i++) {
      if (this.fill <= 0) {
        L[i] = 0;
        if (R) R[i] = 0;
        this.primed = false;
        this.under++;
        continue;
      }
      const left = l[this.rd];
      const right = r[this.rd];
      L[i] = left;
      if (R) R[i] = right;
      peak = Math.max(peak, Math.abs(left), Math.abs(right));
      this.k++;
      const drift = this.k % DRIFT_PERIOD === 0;
      if (drift && this.fill > hi) {
        this.rd = (this.rd + 1) % cap;
        this.fill--;
      }
      if (drift && this.fill < lo) continue; // the same frame plays again
      this.rd = (this.rd + 1) % cap;
      this.fill--;
    }
    this.pk = Math.max(this.pk, peak);
    if (++this.n % REPORT_EVERY_CALLS === 0) {
      const ms = Math.round((this.fill / sampleRate) * 1000);
      this.port.postMessage({ pk: this.pk, ms, under: this.under });
      this.pk = 0;
    }
    return true;
  }
}

/**
 * Cuts its input into blocks of 20 ms (960 samples) of signed 16-bit mono and posts each as
 * { b, pk } with the block's buffer transferred, or as { pk } alone after { on: false }. Of a
 * stereo input the louder channel counts at each sample, so a microphone on the second input of an
 * interface still works. Its output is silent; it only exists to keep the processor running.
 */
class Capture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.size = Math.round(sampleRate / BLOCKS_PER_SECOND); // 960 samples
    this.buf = new Int16Array(this.size);
    this.i = 0;
    this.pk = 0;
    this.on = true;
    this.port.onmessage = ({ data }) => {
      if (data !== null && typeof data === 'object' && 'on' in data) this.on = Boolean(data.on);
    };
  }

  process(inputs, outputs) {
    outputs[0]?.[0]?.fill(0);
    const x = inputs[0]?.[0];
    if (!x) return true;
    const y = inputs[0][1];
    for (let j = 0; j < x.length; j++) {
      let v = x[j];
      if (y && Math.abs(y[j]) > Math.abs(v)) v = y[j];
      v = v === v ? clamp(v) : 0; // NaN would poison the peak
      this.pk = Math.max(this.pk, Math.abs(v));
      this.buf[this.i++] = Math.trunc(v * INT16_OUT);
      if (this.i === this.size) this.#post();
    }
    return true;
  }

  #post() {
    if (this.on) {
      const block = this.buf.slice();
      this.port.postMessage({ b: block.buffer, pk: this.pk }, [block.buffer]);
    } else {
      this.port.postMessage({ pk: this.pk });
    }
    this.i = 0;
    this.pk = 0;
  }
}

registerProcessor('sv-player', Player);
registerProcessor('sv-capture', Capture);
