// Runs the DJ station's audio worklet under node: the processor gets a port whose messages are
// kept, and render blocks are pulled by hand.
const registered = new Map();

globalThis.sampleRate = 48000;
globalThis.AudioWorkletProcessor ??= class {
  constructor() {
    const sent = [];
    this.port = {
      sent,
      onmessage: null,
      postMessage: (message) => sent.push(message),
    };
  }
};
globalThis.registerProcessor ??= (name, processor) => registered.set(name, processor);

const module = await import('../../assets/js/dj-worklet.js');
export const { Biquad, Timecode, crossGain, to16 } = module;

export const BLOCK = 128;

/** A new engine and helpers to talk to it. */
export function engine() {
  const Processor = registered.get('dj-engine');
  const processor = new Processor();
  const outputs = [
    [new Float32Array(BLOCK), new Float32Array(BLOCK)],
    [new Float32Array(BLOCK), new Float32Array(BLOCK)],
  ];
  const inputs = [[], []];
  return {
    processor,
    outputs,
    inputs,
    send: (message) => processor.port.onmessage({ data: message }),
    sent: processor.port.sent,
    /** Renders `blocks` blocks; `each(i)` may fill the inputs first. Returns output channels. */
    render(blocks = 1, each) {
      const taken = [
        [[], []],
        [[], []],
      ];
      for (let i = 0; i < blocks; i++) {
        each?.(i);
        processor.process(inputs, outputs);
        outputs.forEach((output, o) => output.forEach((ch, c) => taken[o][c].push(...ch)));
      }
      return taken;
    },
    take(type) {
      const found = processor.port.sent.filter((message) => message.t === type);
      processor.port.sent.splice(
        0,
        processor.port.sent.length,
        ...processor.port.sent.filter((m) => m.t !== type),
      );
      return found;
    },
  };
}

/** A constant stereo signal of `seconds`, or one made by `at(i)`. */
export function track(seconds, at = () => 0.5) {
  const L = new Float32Array(Math.round(seconds * 48000));
  for (let i = 0; i < L.length; i++) L[i] = at(i);
  return { L, R: L.slice() };
}
