// The LED level meter.
import { h } from './dom.js';
import { clamp } from './format.js';

export const SILENCE_DB = -120;

const PIXEL_RATIO = 2;
const FALL_DB_PER_FRAME = 1.2;
const PEAK_HOLD_MS = 1500;
const SEGMENT_PX = 6;
const SEGMENT_PAINTED_PX = 4;
const PEAK_LINE_PX = 3;
const RED_ABOVE_DB = -1;
const AMBER_ABOVE_DB = -9;
const RED = '#ff3d3d';
const UNLIT = 'rgba(255, 255, 255, 0.045)';

function colorAt(db) {
  if (db > RED_ABOVE_DB) return RED;
  return db > AMBER_ABOVE_DB ? '#ffb020' : '#2fd27a';
}

export class Meter {
  #canvas = h('canvas', { class: 'mcv', width: 0, height: 0 });
  #context = this.#canvas.getContext('2d');
  #min;
  #max;
  #level = SILENCE_DB;
  #peak = SILENCE_DB;
  #peakAt = 0;
  #painted = null;

  constructor(container, { min = -60, max = 3 } = {}) {
    this.#min = min;
    this.#max = max;
    container.append(this.#canvas);
    // Asking for the size in `draw` would force a layout for every meter in every frame.
    new ResizeObserver(([{ contentRect }]) => {
      this.#canvas.width = Math.round(contentRect.width * PIXEL_RATIO);
      this.#canvas.height = Math.round(contentRect.height * PIXEL_RATIO);
      this.#painted = null;
    }).observe(this.#canvas);
  }

  /** Call once per frame: the level falls back by a fixed step each time. */
  draw(levelDb) {
    const db = levelDb ?? SILENCE_DB;
    const now = performance.now();
    this.#level = Math.max(db, this.#level - FALL_DB_PER_FRAME);
    if (db >= this.#peak || now - this.#peakAt > PEAK_HOLD_MS) {
      this.#peak = db;
      this.#peakAt = now;
    }
    const lit = Math.floor(this.#heightOf(this.#level) / SEGMENT_PX);
    const peakPx = Math.round(this.#heightOf(this.#peak));
    if (lit === this.#painted?.lit && peakPx === this.#painted.peakPx) return;
    this.#painted = { lit, peakPx };
    this.#paint(lit, peakPx);
  }

  #heightOf(db) {
    return clamp((db - this.#min) / (this.#max - this.#min), 0, 1) * this.#canvas.height;
  }

  #paint(lit, peakPx) {
    const { width, height } = this.#canvas;
    const context = this.#context;
    context.clearRect(0, 0, width, height);
    for (let segment = 0; (segment + 1) * SEGMENT_PX <= height; segment++) {
      const bottom = segment * SEGMENT_PX;
      const db = this.#min + (bottom / height) * (this.#max - this.#min);
      context.fillStyle = segment < lit ? colorAt(db) : UNLIT;
      context.fillRect(0, height - bottom - SEGMENT_PAINTED_PX, width, SEGMENT_PAINTED_PX);
    }
    if (peakPx <= 0) return;
    context.fillStyle = this.#peak > RED_ABOVE_DB ? RED : '#fff';
    context.fillRect(0, height - peakPx, width, PEAK_LINE_PX);
  }
}
