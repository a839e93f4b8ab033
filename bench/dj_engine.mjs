// The DJ station's audio worklet and analysis worker under node:
//   node bench/dj_engine.mjs
// Prints how many times faster than real time two playing decks render (with EQ, a filter sweep,
// the headphone bus, pre-listen and the studio feed), the heap the render allocates in blocks that
// post no message, and how long a five-minute track takes to analyse.
import v8 from 'node:v8';

import { analyze } from '../assets/js/dj-analyze.js';
import { BLOCK, engine, track } from '../tests/support/dj-engine.mjs';

const SR = 48000;
const SECONDS = 120;

function busyEngine() {
  const e = engine();
  const music = (f) => (i) => 0.4 * Math.sin((2 * Math.PI * f * i) / SR) * (1 + Math.sin(i / 9000));
  e.send({ t: 'load', deck: 0, ...track(SECONDS + 10, music(110)) });
  e.send({ t: 'load', deck: 1, ...track(SECONDS + 10, music(330)) });
  e.send({ t: 'load', deck: 'pre', ...track(SECONDS + 10, music(220)) });
  for (const deck of [0, 1, 'pre']) e.send({ t: 'play', deck, on: true });
  e.send({ t: 'pitch', deck: 1, v: 1.034 });
  e.send({ t: 'eq', deck: 0, band: 0, v: -12 });
  e.send({ t: 'filter', deck: 1, v: -0.4 });
  e.send({ t: 'cue', deck: 1, on: true });
  e.send({ t: 'loop', deck: 0, loop: [10 * SR, 12 * SR] });
  e.send({ t: 'send', on: true });
  return e;
}

function renderSpeed() {
  const e = busyEngine();
  const blocks = Math.floor((SECONDS * SR) / BLOCK);
  const start = performance.now();
  for (let i = 0; i < blocks; i++) {
    e.processor.process(e.inputs, e.outputs);
    e.sent.length = 0;
  }
  const seconds = (performance.now() - start) / 1000;
  return (blocks * BLOCK) / SR / seconds;
}

/**
 * Heap growth summed over blocks that posted nothing (a scavenge only ever makes it smaller), less
 * what reading the heap's size costs by itself.
 */
function quietAllocation() {
  const e = busyEngine();
  let quietBytes = 0;
  let quietBlocks = 0;
  for (let i = 0; i < 20_000; i++) {
    const before = v8.getHeapStatistics().used_heap_size;
    e.processor.process(e.inputs, e.outputs);
    const grown = v8.getHeapStatistics().used_heap_size - before - measuring;
    if (e.sent.length === 0 && i > 1000) {
      quietBlocks++;
      quietBytes += Math.max(0, grown);
    }
    e.sent.length = 0;
  }
  return { quietBlocks, quietBytes };
}

function analysisTime() {
  const L = new Float32Array(300 * SR);
  for (let i = 0; i < L.length; i++) {
    const beat = i % Math.round((60 / 124) * SR);
    L[i] = 0.6 * Math.sin(i / 40) * Math.exp(-beat / 2400) + 0.1 * Math.sin(i / 3);
  }
  const R = L.slice();
  const start = performance.now();
  const { bpm } = analyze(L, R, SR, 150);
  return { ms: performance.now() - start, bpm };
}

let measuring = 0;
for (let i = 0; i < 20_000; i++) {
  const before = v8.getHeapStatistics().used_heap_size;
  measuring = Math.max(measuring, v8.getHeapStatistics().used_heap_size - before);
}
renderSpeed(); // warm-up
const speed = renderSpeed();
const { quietBlocks, quietBytes } = quietAllocation();
const { ms, bpm } = analysisTime();
console.log(`two decks, pre-listen and the studio feed: ${speed.toFixed(1)} × real time`);
console.log(`heap allocated in ${quietBlocks} blocks that posted nothing: ${quietBytes} bytes`);
console.log(`a five-minute track analysed in ${ms.toFixed(0)} ms (${bpm} BPM)`);
