// A phone line in this computer's headset, off air: the caller's audio from `/ws/phone` is played
// here, and the microphone goes back to the caller as 16-bit samples at 8 kHz.
import { t } from '../i18n.js';
import { microphoneAllowed, openMicrophone } from '../microphone.js';

const CONTEXT_RATE = 48_000;
const PHONE_RATE = 8000;
const DECIMATION = CONTEXT_RATE / PHONE_RATE;
const SMOOTHING = 0.35;
const FULL_SCALE = 32767;
const MAX_WAITING_BYTES = 65_536;
const EARLIEST_AHEAD_S = 0.04;
const LATEST_AHEAD_S = 0.4;
const RESTART_AHEAD_S = 0.08;

/**
 * Turns 48 kHz microphone blocks into 8 kHz samples: a one-pole low-pass, then the average of each
 * six. The filter and a part-filled average carry over from one block to the next.
 */
export class Downsampler {
  #y = 0;
  #sum = 0;
  #count = 0;

  /** The 16-bit samples that this block completes (341 or 342 of 2048). */
  take(input) {
    const out = new Int16Array(Math.floor((this.#count + input.length) / DECIMATION));
    let n = 0;
    for (const x of input) {
      this.#y += SMOOTHING * (x - this.#y);
      this.#sum += this.#y;
      if (++this.#count < DECIMATION) continue;
      const average = Math.min(1, Math.max(-1, this.#sum / DECIMATION));
      out[n++] = Math.trunc(average * FULL_SCALE);
      this.#sum = 0;
      this.#count = 0;
    }
    return out;
  }
}

/** Where the next received block plays: right after the last, unless that is too near or far. */
export function nextStart(scheduled, now) {
  const ahead = scheduled - now;
  return ahead < EARLIEST_AHEAD_S || ahead > LATEST_AHEAD_S ? now + RESTART_AHEAD_S : scheduled;
}

export class Headset {
  /** The line index it is on, or null. */
  line = null;
  #microphone = null;
  #context = null;
  #socket = null;
  #playAt = 0;
  #onDropped;

  /** `onDropped` hears of a put-down that the studio caused by closing the socket. */
  constructor(onDropped) {
    this.#onDropped = onDropped;
  }

  /** Rejects with the text for the user when the microphone cannot be had. */
  async pick(line) {
    this.putDown();
    if (!microphoneAllowed()) {
      throw new Error(
        t(
          'Picking up needs the Solvane Producer app (browsers block the microphone on a plain http address).',
        ),
      );
    }
    const downsampler = new Downsampler();
    this.#microphone = await openMicrophone((block) => this.#send(downsampler.take(block)));
    this.#context = this.#microphone.context;
    this.#playAt = 0;
    this.line = line;
    this.#open(line);
  }

  putDown() {
    if (this.#socket) {
      this.#socket.onclose = null;
      this.#socket.close();
    }
    this.#microphone?.stop();
    this.#socket = null;
    this.#microphone = null;
    this.#context = null;
    this.line = null;
  }

  #send(samples) {
    const socket = this.#socket;
    if (socket?.readyState !== WebSocket.OPEN || socket.bufferedAmount >= MAX_WAITING_BYTES) return;
    if (samples.length) socket.send(samples);
  }

  #open(line) {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const socket = new WebSocket(`${scheme}://${location.host}/ws/phone?line=${line}`);
    socket.binaryType = 'arraybuffer';
    socket.onmessage = ({ data }) => this.#play(data);
    socket.onclose = () => {
      if (this.#socket !== socket) return;
      this.putDown();
      this.#onDropped();
    };
    this.#socket = socket;
  }

  #play(data) {
    const context = this.#context;
    if (!context || !(data instanceof ArrayBuffer) || data.byteLength < 2) return;
    const samples = new Int16Array(data, 0, data.byteLength >> 1);
    const buffer = context.createBuffer(1, samples.length, PHONE_RATE);
    const channel = buffer.getChannelData(0);
    for (let i = 0; i < samples.length; i++) channel[i] = samples[i] / 32768;
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    this.#playAt = nextStart(this.#playAt, context.currentTime);
    source.start(this.#playAt);
    this.#playAt += buffer.duration;
  }
}
