// The recorder's drawings: the live lanes of a running recording, which grow from the left like a
// tape and squeeze once full so the start of the show stays in view, and the seekable waveform of
// a saved track.
import { clamp, h, twoDigits } from '../../ui.js';

/** Ten level values a second; -1 marks a paused tenth. */
export const PAUSED = -1;
const VALUES_PER_SECOND = 10;
const COLUMN_PX = 2;
const FIRST_CAPACITY = 4096;
const RULER_PX = 14;
const RULER_LANE_PX = 78;
const LANE_PX = 64;
const MIN_GRID_PX = 70;
const GRID_STEPS_S = [5, 10, 30, 60, 120, 300, 600, 900, 1800, 3600];
const CLIP_ABOVE = 0.97;
const RED = '#ff3b30';
const PAUSE_FILL = 'rgba(255, 176, 32, 0.12)';
const OVERVIEW_PX = 44;

const TRACK_COLORS = {
  program: '#ffb020',
  music: '#4f8fff',
  channel: '#2fd27a',
  mic: '#2fd27a',
  line: '#b36bff',
  remote: '#ff7a45',
  phone: '#ff4fa3',
};

export const colorOf = (kind) => TRACK_COLORS[kind] ?? TRACK_COLORS.channel;

function rulerText(seconds) {
  const minutes = Math.floor(seconds / 60);
  if (seconds >= 3600) return `${Math.floor(seconds / 3600)}:${twoDigits(minutes % 60)}:00`;
  return `${minutes}:${twoDigits(seconds % 60)}`;
}

/**
 * How a lane of `width` pixels lays out `count` values: each 2-pixel column stands for
 * `perColumn` values, so that all of them fit the width.
 */
export function laneLayout(count, width) {
  const perColumn = Math.max(1, Math.ceil((count * COLUMN_PX) / width));
  const secondsPerPx = perColumn / VALUES_PER_SECOND / COLUMN_PX;
  const step =
    GRID_STEPS_S.find((seconds) => seconds / secondsPerPx >= MIN_GRID_PX) ?? GRID_STEPS_S.at(-1);
  return { perColumn, columns: Math.ceil(count / perColumn), secondsPerPx, step };
}

/** The live waveform of one track of the running recording. */
export class Lane {
  values = new Float32Array(FIRST_CAPACITY);
  count = 0;

  constructor(label, color, ruler) {
    this.color = color;
    this.ruler = ruler;
    this.canvas = h('canvas', {
      class: 'wave',
      height: ruler ? RULER_LANE_PX : LANE_PX,
      style: { height: `${ruler ? RULER_LANE_PX : LANE_PX}px` },
    });
    this.bar = h('i');
    this.element = h(
      'div',
      { class: 'lane', style: { '--c': color } },
      h(
        'div',
        { class: 'lane-l' },
        h('span', { class: 'swatch' }),
        h('b', { class: 'ell' }, label),
      ),
      this.canvas,
      h('div', { class: 'lane-pk' }, this.bar),
    );
    new ResizeObserver(() => this.draw()).observe(this.canvas);
  }

  clear() {
    this.count = 0;
  }

  push(value, paused) {
    if (this.count === this.values.length) {
      const grown = new Float32Array(this.values.length * 2);
      grown.set(this.values);
      this.values = grown;
    }
    const level = Number(value) || 0;
    this.values[this.count++] = paused ? PAUSED : level;
    const height = paused ? 0 : Math.min(1, Math.sqrt(Math.max(0, level)));
    this.bar.style.height = `${(height * 100).toFixed(1)}%`;
  }

  draw() {
    const { canvas } = this;
    const width = Math.floor(canvas.clientWidth);
    if (width === 0) return;
    if (canvas.width !== width) canvas.width = width;
    const context = canvas.getContext('2d');
    const top = this.ruler ? RULER_PX : 0;
    const height = canvas.height - top;
    const middle = top + height / 2;
    context.clearRect(0, 0, width, canvas.height);

    const { count, values } = this;
    const { perColumn, columns, secondsPerPx, step } = laneLayout(count, width);
    context.font = '10px system-ui, sans-serif';
    context.textBaseline = 'top';
    for (let seconds = 0; seconds / secondsPerPx < width; seconds += step) {
      const x = Math.round(seconds / secondsPerPx) + 0.5;
      context.fillStyle = 'rgba(255, 255, 255, 0.07)';
      context.fillRect(x - 0.5, top, 1, height);
      if (!this.ruler) continue;
      context.fillStyle = 'rgba(255, 255, 255, 0.45)';
      context.fillText(rulerText(seconds), x + 3, 2);
    }
    context.fillStyle = 'rgba(255, 255, 255, 0.05)';
    context.fillRect(0, Math.floor(middle), width, 1);

    const reach = height / 2 - 2;
    for (let k = 0; k < columns; k++) {
      const from = Math.floor(k * perColumn);
      const to = Math.min(count, Math.max(from + 1, Math.floor((k + 1) * perColumn)));
      let peak = -1;
      let paused = false;
      for (let i = from; i < to; i++) {
        if (values[i] === PAUSED) paused = true;
        else peak = Math.max(peak, values[i]);
      }
      const x = k * COLUMN_PX;
      if (paused && peak < 0) {
        context.fillStyle = PAUSE_FILL;
        context.fillRect(x, top + 2, COLUMN_PX, height - 4);
        continue;
      }
      const half = Math.sqrt(Math.min(1, Math.max(0, peak))) * reach;
      if (half < 0.5) continue;
      context.fillStyle = peak > CLIP_ABOVE ? RED : this.color;
      context.fillRect(x + 0.25, middle - half, 1.5, half * 2);
    }
    context.fillStyle = RED;
    context.fillRect(Math.min(columns * COLUMN_PX, width - 2), top, 2, height);
  }
}

/** Two hexadecimal digits a value, each read as a level from 0 to 1. */
export function overviewValues(hex) {
  const text = typeof hex === 'string' ? hex : '';
  const values = new Float32Array(Math.floor(text.length / 2));
  for (let i = 0; i < values.length; i++) {
    values[i] = (parseInt(text.slice(i * 2, i * 2 + 2), 16) || 0) / 255;
  }
  return values;
}

/** The waveform of a saved track, which shows how far `audio` has played and seeks it. */
export function playbackWave(overview, color, audio, title) {
  const values = overviewValues(overview);
  const canvas = h('canvas', { class: 'ov', height: OVERVIEW_PX, title });

  function draw() {
    const width = Math.floor(canvas.clientWidth);
    if (width === 0) return;
    if (canvas.width !== width) canvas.width = width;
    const context = canvas.getContext('2d');
    const { height } = canvas;
    context.clearRect(0, 0, width, height);
    const played = audio.duration > 0 ? clamp(audio.currentTime / audio.duration, 0, 1) : 0;
    const playedPx = played * width;
    const reach = height / 2 - 2;
    const count = values.length;
    for (let x = 0; x < width && count > 0; x++) {
      const from = Math.floor((x / width) * count);
      const to = Math.max(from + 1, Math.floor(((x + 1) / width) * count));
      let peak = 0;
      for (let i = from; i < Math.min(to, count); i++) peak = Math.max(peak, values[i]);
      const half = peak * reach;
      if (half < 0.5) continue;
      context.fillStyle = x < playedPx ? color : 'rgba(255, 255, 255, 0.22)';
      context.fillRect(x, height / 2 - half, 1, half * 2);
    }
    context.fillStyle = '#fff';
    context.fillRect(Math.min(playedPx, width - 2), 0, 2, height);
  }

  let playing = false;
  const animate = () => {
    if (!playing) return;
    draw();
    requestAnimationFrame(animate);
  };
  audio.addEventListener('play', () => {
    playing = true;
    requestAnimationFrame(animate);
  });
  for (const type of ['pause', 'ended']) {
    audio.addEventListener(type, () => {
      playing = false;
      draw();
    });
  }
  for (const type of ['seeked', 'timeupdate', 'loadedmetadata']) {
    audio.addEventListener(type, draw);
  }
  new ResizeObserver(draw).observe(canvas);

  function seek(event) {
    if (!(audio.duration > 0)) return;
    const box = canvas.getBoundingClientRect();
    audio.currentTime = clamp((event.clientX - box.left) / box.width, 0, 1) * audio.duration;
    draw();
  }
  canvas.addEventListener('pointerdown', (event) => {
    if (!(audio.duration > 0)) {
      audio.preload = 'metadata';
      audio.load();
      return;
    }
    canvas.setPointerCapture(event.pointerId);
    seek(event);
  });
  canvas.addEventListener('pointermove', (event) => {
    if (canvas.hasPointerCapture(event.pointerId)) seek(event);
  });
  canvas.addEventListener('pointerup', (event) => {
    if (canvas.hasPointerCapture(event.pointerId)) canvas.releasePointerCapture(event.pointerId);
  });
  return canvas;
}
