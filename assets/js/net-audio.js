// The page side of network audio: the studio's sockets, the "sv-player" and "sv-capture" nodes of
// js/stream-worklet.js, and an output that can be sent to a chosen sound device. My audio, the
// producer's talkback and the DJ station's link build on these.

export const STREAM_WORKLET_URL = '/ui/js/stream-worklet.js';
/** The rate of every audio socket except the phone's, and of the contexts that feed them. */
export const NET_RATE = 48_000;

const loaded = new WeakMap();

/** Loads the stream worklets into `ctx`, once however often it is asked. */
export function loadStreamWorklet(ctx) {
  if (!loaded.has(ctx)) {
    const loading = ctx.audioWorklet.addModule(STREAM_WORKLET_URL);
    loading.catch(() => loaded.delete(ctx));
    loaded.set(ctx, loading);
  }
  return loaded.get(ctx);
}

/** The address of a socket of the studio that served this page: `socketUrl('/ws/dj', {kind})`. */
export function socketUrl(path, query = {}) {
  const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
  const search = new URLSearchParams(query).toString();
  return `${scheme}://${location.host}${path}${search ? `?${search}` : ''}`;
}

/** A binary socket whose messages arrive as ArrayBuffers. */
export function audioSocket(path, query) {
  const socket = new WebSocket(socketUrl(path, query));
  socket.binaryType = 'arraybuffer';
  return socket;
}

/**
 * Plays the studio's 16-bit stereo feed. `push` hands it one socket message (the buffer is
 * transferred, so it is gone afterwards); `onReport` hears { pk, ms, under } every 32 ms. Connect
 * `node` where it should sound. The worklet must be loaded (`loadStreamWorklet`).
 */
export function netPlayer(ctx, { targetMs = 70, onReport } = {}) {
  const node = new AudioWorkletNode(ctx, 'sv-player', {
    numberOfInputs: 0,
    numberOfOutputs: 1,
    outputChannelCount: [2],
    processorOptions: { targetMs },
  });
  if (onReport) node.port.onmessage = ({ data }) => onReport(data);
  return {
    node,
    push: (buffer) => node.port.postMessage(buffer, [buffer]),
    reset: () => node.port.postMessage('reset'),
    disconnect: () => {
      node.port.onmessage = null;
      node.disconnect();
    },
  };
}

/**
 * Cuts what is connected to `node` into 20 ms blocks of 16-bit mono. `onBlock` hears { b, pk }:
 * b the block's ArrayBuffer (absent while switched off with `setOn(false)`), pk its peak, 0 to 1.
 * The node's silent output is led into the context through a muted gain, which keeps it running.
 */
export function netCapture(ctx, { onBlock }) {
  const node = new AudioWorkletNode(ctx, 'sv-capture', {
    numberOfInputs: 1,
    numberOfOutputs: 1,
    outputChannelCount: [1],
  });
  const muted = new GainNode(ctx, { gain: 0 });
  node.connect(muted).connect(ctx.destination);
  node.port.onmessage = ({ data }) => onBlock(data);
  return {
    node,
    setOn: (on) => node.port.postMessage({ on }),
    disconnect: () => {
      node.port.onmessage = null;
      node.disconnect();
      muted.disconnect();
    },
  };
}

/**
 * Where a context's sound leaves: connect to `input`, then choose the device with `setDevice`
 * (an empty id is the system's default). A context that cannot choose its device itself (the
 * desktop web view's cannot) is led through a media stream into an audio element, which can.
 */
export class AudioOutput {
  #ctx;
  #element = null;
  #stream = null;
  #target;

  constructor(ctx) {
    this.#ctx = ctx;
    this.input = new GainNode(ctx);
    this.#target = ctx.destination;
    this.input.connect(this.#target);
  }

  /** The sound goes on as it was when the device cannot be had; the error tells why. */
  async setDevice(id) {
    if (typeof this.#ctx.setSinkId === 'function') {
      await this.#ctx.setSinkId(id);
      return;
    }
    if (!id) {
      this.#route(this.#ctx.destination);
      return;
    }
    this.#stream ??= new MediaStreamAudioDestinationNode(this.#ctx);
    if (!this.#element) {
      this.#element = new Audio();
      this.#element.srcObject = this.#stream.stream;
    }
    await this.#element.setSinkId(id);
    this.#route(this.#stream);
    await this.#element.play();
  }

  /** Moves only its own connection: whatever else listens to `input` stays connected. */
  #route(target) {
    if (target === this.#target) return;
    this.input.connect(target);
    this.input.disconnect(this.#target);
    this.#target = target;
    if (target === this.#ctx.destination) this.#element?.pause();
  }
}
