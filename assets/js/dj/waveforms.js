// The overview of each deck's whole track and the scrolling waveform of both decks.
import { t } from '../i18n.js';
import { DECK_COLORS, LETTERS, SR, WAVE_FPS, save } from './store.js';
import { livePos } from './decks.js';

const ZOOM_MIN = 3;
const ZOOM_MAX = 30;
const ZOOM_STEP = 1.2;
const HOT_COLOR = '#2fd27a';
const LOOP_FILL = 'rgba(47, 210, 122, 0.18)';

const rgb = (col, i) => `rgb(${col[i * 3]},${col[i * 3 + 1]},${col[i * 3 + 2]})`;

/** Draws the cached image of deck `k`'s whole waveform (on a load, an analysis or a resize). */
export function renderOverview(dj, k) {
  const deck = dj.decks[k];
  const canvas = dj.ui.decks[k].overview;
  const width = Math.max(1, Math.round(canvas.clientWidth * devicePixelRatio));
  const height = Math.round(52 * devicePixelRatio);
  const image = document.createElement('canvas');
  image.width = width;
  image.height = height;
  const context = image.getContext('2d');
  const { peaks, col } = deck;
  if (peaks?.length) {
    const half = height / 2;
    for (let x = 0; x < width; x++) {
      const from = Math.floor((x / width) * peaks.length);
      const to = Math.max(from + 1, Math.floor(((x + 1) / width) * peaks.length));
      let best = from;
      for (let i = from; i < to && i < peaks.length; i++) if (peaks[i] > peaks[best]) best = i;
      const bar = Math.max(1, peaks[best] * (half - 2));
      context.fillStyle = rgb(col, best);
      context.fillRect(x, half - bar, 1, bar * 2);
    }
  }
  canvas.width = width;
  canvas.height = height;
  dj.overviews[k] = image;
}

export function paintOverview(dj, k, now) {
  const deck = dj.decks[k];
  const canvas = dj.ui.decks[k].overview;
  const context = canvas.getContext('2d');
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  context.fillStyle = 'rgba(255,255,255,0.03)';
  context.fillRect(0, 0, width, height);
  if (!deck.len) return;
  if (dj.overviews[k]) context.drawImage(dj.overviews[k], 0, 0);
  const x = (p) => (p / deck.len) * width;
  const played = x(livePos(deck, now));
  context.fillStyle = 'rgba(6, 8, 12, 0.55)';
  context.fillRect(0, 0, played, height);
  if (deck.loop) {
    context.fillStyle = LOOP_FILL;
    context.fillRect(x(deck.loop[0]), 0, Math.max(2, x(deck.loop[1]) - x(deck.loop[0])), height);
  }
  context.fillStyle = HOT_COLOR;
  for (const hot of deck.hot) if (hot !== null) context.fillRect(Math.round(x(hot)), 0, 1, height);
  context.fillStyle = '#fff';
  context.fillRect(Math.round(played) - 1, 0, 2, height);
}

export function setZoom(dj, seconds) {
  dj.zoom = Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, seconds));
  save('zoom', dj.zoom);
}

export function wheelZoom(dj, event) {
  event.preventDefault();
  setZoom(dj, event.deltaY > 0 ? dj.zoom * ZOOM_STEP : dj.zoom / ZOOM_STEP);
}

/** Both lanes of the scrolling waveform, the play position in the middle. */
export function paintScroll(dj, now) {
  const canvas = dj.ui.scroll;
  const width = Math.round(canvas.clientWidth * devicePixelRatio);
  const height = Math.round(canvas.clientHeight * devicePixelRatio);
  if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, width, height);
  const lane = height / 2;
  dj.decks.forEach((deck, k) => drawLane(context, deck, k, k * lane, width, lane, dj.zoom, now));
  context.fillStyle = '#fff';
  context.fillRect(Math.round(width / 2) - 1, 0, 2, height);
}

function drawLane(context, deck, k, top, width, height, zoom, now) {
  const stripe = 4 * devicePixelRatio;
  context.fillStyle = DECK_COLORS[k];
  context.fillRect(0, top, stripe, height - 1);
  context.fillStyle = 'rgba(255,255,255,0.025)';
  context.fillRect(stripe, top, width - stripe, height - 1);
  const middle = top + height / 2;
  if (!deck.len) {
    context.fillStyle = '#6c7690';
    context.font = `${12 * devicePixelRatio}px system-ui, sans-serif`;
    context.textAlign = 'center';
    context.fillText(
      t('Deck {x} — empty', { x: LETTERS[k] }),
      width / 2,
      middle + 4 * devicePixelRatio,
    );
    return;
  }
  const at = livePos(deck, now) / SR;
  const perPixel = zoom / width;
  const start = at - zoom / 2;
  const { peaks, col } = deck;
  if (peaks?.length) {
    const half = height / 2 - 3;
    for (let x = stripe; x < width; x++) {
      const seconds = start + x * perPixel;
      const from = Math.floor(seconds * WAVE_FPS);
      const to = Math.max(from + 1, Math.floor((seconds + perPixel) * WAVE_FPS));
      if (to <= 0 || from >= peaks.length) continue;
      let best = Math.max(0, from);
      for (let i = best; i < to && i < peaks.length; i++) if (peaks[i] > peaks[best]) best = i;
      const bar = Math.max(1, peaks[best] * half);
      context.globalAlpha = x < width / 2 ? 0.5 : 1;
      context.fillStyle = rgb(col, best);
      context.fillRect(x, middle - bar, 1, bar * 2);
    }
    context.globalAlpha = 1;
  }
  const toX = (seconds) => (seconds - start) / perPixel;
  if (deck.bpm > 0) {
    const beat = 60 / deck.bpm;
    const first = Math.ceil((start - deck.beat0) / beat);
    for (let n = first; deck.beat0 + n * beat < start + zoom; n++) {
      const x = Math.round(toX(deck.beat0 + n * beat));
      const bar = n % 4 === 0;
      context.fillStyle = bar ? 'rgba(255,255,255,0.55)' : 'rgba(255,255,255,0.18)';
      const tall = bar ? height : height * 0.3;
      context.fillRect(x, top, 1, tall);
    }
  }
  if (deck.loop) {
    context.fillStyle = LOOP_FILL;
    const x0 = toX(deck.loop[0] / SR);
    context.fillRect(x0, top, toX(deck.loop[1] / SR) - x0, height);
  }
  context.font = `700 ${10 * devicePixelRatio}px system-ui, sans-serif`;
  context.textAlign = 'left';
  deck.hot.forEach((hot, i) => {
    if (hot === null) return;
    const x = Math.round(toX(hot / SR));
    if (x < 0 || x > width) return;
    context.fillStyle = HOT_COLOR;
    context.fillRect(x, top, 1, height);
    context.fillRect(x, top, 12 * devicePixelRatio, 12 * devicePixelRatio);
    context.fillStyle = '#06080c';
    context.fillText(String(i + 1), x + 3 * devicePixelRatio, top + 10 * devicePixelRatio);
  });
  const cue = toX(deck.cue / SR);
  if (cue >= 0 && cue <= width) {
    const s = 6 * devicePixelRatio;
    context.fillStyle = '#ffb020';
    context.beginPath();
    context.moveTo(cue - s, top + height);
    context.lineTo(cue + s, top + height);
    context.lineTo(cue, top + height - s);
    context.fill();
  }
}
