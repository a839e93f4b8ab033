// The DJ station's track analysis, in a worker so that a deck plays as soon as its audio is
// decoded: the coloured waveform, the tempo and the first beat.
const WINDOW_SECONDS = 90;
const BPM_LOW = 80;
const BPM_HIGH = 170;
const SEARCH_FROM = 70;
const SEARCH_TO = 180;
const SEARCH_STEP = 0.25;
/** How far around the search's answer, and in what steps, the finer tempo is looked for (BPM). */
const REFINE_SPAN = 1.5;
const REFINE_STEP = 0.05;

const onePole = (frequency, sr) => 1 - Math.exp((-2 * Math.PI * frequency) / sr);

/**
 * `L` and `R` are the channels (the left twice for mono). Returns { peaks, col, bpm, beat0 }:
 * one peak and one red, green, blue triple per 1/fps second.
 */
export function analyze(L, R, sr, fps) {
  const hop = Math.floor(sr / fps);
  const n = L.length;
  const m = Math.ceil(n / hop);
  const peaks = new Float32Array(m);
  const col = new Uint8Array(m * 3);
  const onset = new Float64Array(m);
  const a200 = onePole(200, sr);
  const a2500 = onePole(2500, sr);
  const a150 = onePole(150, sr);
  let lp200 = 0;
  let lp2500 = 0;
  let lp150 = 0;
  let previous = 0;
  for (let frame = 0; frame < m; frame++) {
    const end = Math.min(n, (frame + 1) * hop);
    let peak = 0;
    let low = 0;
    let mid = 0;
    let high = 0;
    let beat = 0;
    for (let i = frame * hop; i < end; i++) {
      const x = (L[i] + R[i]) / 2;
      lp200 += a200 * (x - lp200);
      lp2500 += a2500 * (x - lp2500);
      lp150 += a150 * (x - lp150);
      const size = Math.abs(x);
      if (size > peak) peak = size;
      low += lp200 * lp200;
      mid += (lp2500 - lp200) * (lp2500 - lp200);
      high += (x - lp2500) * (x - lp2500);
      beat += lp150 * lp150;
    }
    low = Math.sqrt(low / hop);
    mid = Math.sqrt(mid / hop);
    high = Math.sqrt(high / hop);
    beat = Math.sqrt(beat / hop);
    peaks[frame] = peak;
    const s = low + 1.6 * mid + 2.6 * high + 1e-9;
    col[frame * 3] = Math.min(255, 70 + (255 * low) / s);
    col[frame * 3 + 1] = Math.min(255, 50 + (300 * 1.6 * mid) / s);
    col[frame * 3 + 2] = Math.min(255, 70 + (330 * 2.6 * high) / s);
    onset[frame] = frame === 0 ? 0 : Math.max(0, beat - previous);
    previous = beat;
  }
  const s0 = Math.max(0, Math.floor(m / 2 - (WINDOW_SECONDS / 2) * fps));
  const s1 = Math.min(m, s0 + WINDOW_SECONDS * fps);
  const bpm = tempoOf(onset, s0, s1, fps);
  const beat0 = bpm ? firstBeat(onset, s0, s1, (60 * fps) / bpm) / fps : 0;
  return { peaks, col, bpm, beat0 };
}

/** Onset autocorrelation over every second frame of the window; 0 when there is no pulse. */
function tempoOf(on, s0, s1, fps) {
  let best = 0;
  let bestLag = 0;
  for (let candidate = SEARCH_FROM; candidate <= SEARCH_TO; candidate += SEARCH_STEP) {
    const lag = (60 * fps) / candidate;
    const li = Math.floor(lag);
    const f = lag - li;
    let score = 0;
    for (let k = s0; k + li + 1 < s1; k += 2) {
      score += on[k] * (on[k + li] * (1 - f) + on[k + li + 1] * f);
    }
    if (score > best) {
      best = score;
      bestLag = lag;
    }
  }
  if (!bestLag) return 0;
  let bpm = refine(on, s0, s1, fps, (60 * fps) / bestLag);
  while (bpm < BPM_LOW) bpm *= 2;
  while (bpm > BPM_HIGH) bpm /= 2;
  return Math.round(bpm * 10) / 10;
}

/**
 * The search above only sees whole frames well: a kick falls into one frame, so a beat of 72.6
 * frames reads as 72 or 73 and the grid drifts by a beat within a minute. Around its answer, the
 * strength of the onsets' Fourier components (the beat and its half) at each finer tempo finds
 * the period between frames.
 */
function refine(on, s0, s1, fps, coarse) {
  let best = -1;
  let bestBpm = coarse;
  for (let bpm = coarse - REFINE_SPAN; bpm <= coarse + REFINE_SPAN + 1e-9; bpm += REFINE_STEP) {
    const w = (2 * Math.PI * bpm) / (60 * fps);
    let re = 0;
    let im = 0;
    let re2 = 0;
    let im2 = 0;
    for (let k = s0; k < s1; k++) {
      re += on[k] * Math.cos(w * k);
      im += on[k] * Math.sin(w * k);
      re2 += on[k] * Math.cos(2 * w * k);
      im2 += on[k] * Math.sin(2 * w * k);
    }
    const strength = re * re + im * im + re2 * re2 + im2 * im2;
    if (strength > best) {
      best = strength;
      bestBpm = bpm;
    }
  }
  return bestBpm;
}

/** The grid offset, in frames, that lands on the most onset energy. */
function firstBeat(on, s0, s1, period) {
  let best = -1;
  let bestOffset = 0;
  for (let o = 0; o < period; o++) {
    let sum = 0;
    for (let x = s0 + o; x < s1; x += period) sum += on[Math.round(x)] ?? 0;
    if (sum > best) {
      best = sum;
      bestOffset = o;
    }
  }
  return (s0 + bestOffset) % period;
}

if (typeof WorkerGlobalScope !== 'undefined' && globalThis instanceof WorkerGlobalScope) {
  globalThis.onmessage = ({ data: { id, L, R, sr, fps } }) => {
    try {
      const result = analyze(L, R, sr, fps);
      globalThis.postMessage({ id, ...result }, [result.peaks.buffer, result.col.buffer]);
    } catch (error) {
      globalThis.postMessage({ id, error: String(error?.message ?? error) });
    }
  };
}
