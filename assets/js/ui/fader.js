// The vertical decibel fader of the mixers.
import { t } from '../i18n.js';
import { classes, h } from './dom.js';
import { clamp } from './format.js';

const DB_MAX = 10;
const DB_MIN = -60;
const DB_OFF = -90;
const CURVE = 1.6;
const OFF_POSITION = 0.002;
const END_MARGIN_PX = 8;
const FINE_DRAG = 0.25;
const WHEEL_STEP_DB = 0.5;
const SCALE_MARKS_DB = [10, 0, -10, -20, -40];
// Snapshots made before the studio took the last key or wheel step are still on their way; for this
// long after such a step they would only throw the fader back.
const HOLD_AFTER_STEP_MS = 1000;

/** Position along the travel, from 0 at the bottom to 1 at the top. */
const positionOf = (db) => (db <= DB_MIN ? 0 : ((db - DB_MIN) / (DB_MAX - DB_MIN)) ** CURVE);

const levelAt = (position) =>
  position <= OFF_POSITION ? DB_OFF : DB_MIN + position ** (1 / CURVE) * (DB_MAX - DB_MIN);

const signed = (db, text) => (db > 0 ? `+${text}` : text);

function scale() {
  const mark = (db) =>
    h(
      'span',
      { class: db === 0 && 'z', style: { top: `${(1 - positionOf(db)) * 100}%` } },
      signed(db, String(db)),
    );
  return h('div', { class: 'scale' }, SCALE_MARKS_DB.map(mark));
}

function levelForKey({ key, shiftKey }, db) {
  const step = shiftKey ? 0.1 : 1;
  return { ArrowUp: db + step, ArrowDown: db - step, Home: 0, End: DB_OFF }[key];
}

/**
 * `onChange` gets every level the user sets. The element's `setValue` shows a level that came from
 * the studio, but never moves the fader under the hand.
 */
export function fader(value, onChange, label = t('Fader'), { big = false } = {}) {
  const cap = h('div', { class: 'cap' });
  const readout = h('div', { class: 'val' });
  const element = h(
    'div',
    {
      class: classes('fader', big && 'big'),
      tabindex: '0',
      role: 'slider',
      'aria-label': label,
      'aria-orientation': 'vertical',
      'aria-valuemin': DB_OFF,
      'aria-valuemax': DB_MAX,
    },
    h('div', { class: 'rail' }),
    scale(),
    cap,
    readout,
  );
  let level;
  let drag = null;
  let heldUntil = 0;

  function show(db) {
    level = clamp(Math.round(db * 10) / 10, DB_OFF, DB_MAX);
    readout.textContent = level <= DB_OFF ? '-∞' : signed(level, level.toFixed(1));
    cap.style.setProperty('--pos', positionOf(level));
    element.setAttribute('aria-valuenow', level);
    element.setAttribute('aria-valuetext', `${readout.textContent} dB`);
  }

  function set(db) {
    const before = level;
    show(db);
    if (level !== before) onChange(level);
  }

  function step(db) {
    heldUntil = performance.now() + HOLD_AFTER_STEP_MS;
    set(db);
  }

  function pointerPosition({ clientY }) {
    const { top, height } = element.getBoundingClientRect();
    return 1 - (clientY - top - END_MARGIN_PX) / (height - 2 * END_MARGIN_PX);
  }

  element.addEventListener('pointerdown', (event) => {
    if (drag || event.button !== 0) return;
    const pressedAt = pointerPosition(event);
    const jumps = !event.shiftKey && event.target !== cap;
    drag = {
      pointerId: event.pointerId,
      pressedAt,
      from: jumps ? pressedAt : positionOf(level),
      gearing: event.shiftKey ? FINE_DRAG : 1,
    };
    element.setPointerCapture(event.pointerId);
    element.classList.add('dragging');
    if (jumps) set(levelAt(pressedAt));
  });
  element.addEventListener('pointermove', (event) => {
    if (event.pointerId !== drag?.pointerId) return;
    set(levelAt(drag.from + (pointerPosition(event) - drag.pressedAt) * drag.gearing));
  });
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) {
    element.addEventListener(type, (event) => {
      if (event.pointerId !== drag?.pointerId) return;
      drag = null;
      element.classList.remove('dragging');
    });
  }
  element.addEventListener('dblclick', () => set(0));
  element.addEventListener(
    'wheel',
    (event) => {
      if (!event.deltaY) return; // Sideways: the row of strips scrolls.
      event.preventDefault();
      step(level - Math.sign(event.deltaY) * WHEEL_STEP_DB);
    },
    { passive: false },
  );
  element.addEventListener('keydown', (event) => {
    const db = levelForKey(event, level);
    if (db === undefined) return;
    event.preventDefault();
    step(db);
  });

  element.setValue = (db) => {
    if (drag || performance.now() < heldUntil) return;
    if (Math.abs(clamp(db, DB_OFF, DB_MAX) - level) > 0.05) show(db);
  };
  show(value ?? 0);
  return element;
}
