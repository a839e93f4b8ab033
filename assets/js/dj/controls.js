// The DJ console's knobs, faders and segment meters.
import { t } from '../i18n.js';
import { clamp, h } from '../ui.js';

const KNOB_DRAG_PX = 160;
const KNOB_FINE_PX = 600;
const KNOB_STEPS = 40;
const KNOB_SNAP = 0.015;
const FADER_SNAP = 0.012;
const FADER_FINE = 0.2;
const WHEEL_STEPS = 60;
const KEY_STEPS = 50;
const SWEEP_DEG = 135;
const PEAK_HOLD_MS = 900;

const ARROWS = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 };

/**
 * The gestures knobs and faders share: a captured drag (`press` gives the move handler), the wheel
 * and the arrow keys (given +1 or −1) and a double click.
 */
function steer(element, { press, wheel, key, reset }) {
  element.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    element.setPointerCapture(event.pointerId);
    const move = press(event);
    const end = () => {
      element.removeEventListener('pointermove', move);
      element.removeEventListener('pointerup', end);
    };
    element.addEventListener('pointermove', move);
    element.addEventListener('pointerup', end);
  });
  element.addEventListener('wheel', (event) => {
    event.preventDefault();
    wheel(-Math.sign(event.deltaY));
  });
  element.addEventListener('keydown', (event) => {
    const step = ARROWS[event.key];
    if (!step) return;
    event.preventDefault();
    key(step);
  });
  element.addEventListener('dblclick', reset);
}

/**
 * A rotary knob from `min` to `max`. `centre` (or a range across 0) snaps nearby; a double click
 * returns to `home`, else to the centre. `kill` marks the bottom as a kill. `onChange(v)` gets
 * every value the user sets; `el.set(v)` shows one.
 */
export function knob(label, { min, max, value, centre, home, kill, onChange, title }) {
  const mid = centre ?? (min < 0 && max > 0 ? 0 : null);
  let current = value;
  const cap = h('i', { class: 'kn-cap' });
  const element = h(
    'div',
    {
      class: 'kn',
      tabindex: 0,
      role: 'slider',
      title: title ?? t('Drag up or down · double-click to reset'),
      'aria-label': label,
    },
    h('div', { class: 'kn-dial' }, cap),
    h('span', { class: 'kn-l' }, label),
  );
  const span = max - min;
  const show = (v) => {
    current = v;
    const angle = -SWEEP_DEG + ((v - min) / span) * 2 * SWEEP_DEG;
    cap.style.transform = `rotate(${angle}deg)`;
    element.classList.toggle('kill', Boolean(kill) && v <= min);
    element.setAttribute('aria-valuenow', v.toFixed(2));
  };
  const set = (v) => {
    let next = clamp(v, min, max);
    if (mid !== null && Math.abs(next - mid) < span * KNOB_SNAP) next = mid;
    if (next === current) return;
    show(next);
    onChange(next);
  };
  steer(element, {
    press(event) {
      let lastY = event.clientY;
      // The hand's own position, kept apart from the snapped one: a slow drag leaves the centre.
      let held = current;
      return (e) => {
        const px = e.shiftKey ? KNOB_FINE_PX : KNOB_DRAG_PX;
        held = clamp(held + ((lastY - e.clientY) / px) * span, min, max);
        set(held);
        lastY = e.clientY;
      };
    },
    wheel: (up) => set(current + (up * span) / KNOB_STEPS),
    key: (step) => set(current + (step * span) / KNOB_STEPS),
    reset: () => set(home ?? mid ?? value),
  });
  element.set = show;
  element.setFrom01 = (u) => set(min + u * span);
  show(value);
  return element;
}

/**
 * A fader, vertical unless `horizontal`. Its position runs from `min` at the bottom (or left) to
 * `max`; `invert` puts `min` at the top. Pressing the track jumps there, dragging moves by the
 * hand's distance.
 */
export function fader(label, { min, max, value, detent, horizontal, invert, onChange, kind }) {
  let current = value;
  const cap = h('i', { class: 'fd-cap' });
  const track = h('div', { class: 'fd-track' }, h('b', { class: 'fd-slot' }), cap);
  const element = h(
    'div',
    {
      class: `fd ${horizontal ? 'hz' : 'vt'} ${kind ?? ''}`,
      tabindex: 0,
      role: 'slider',
      'aria-label': label,
    },
    track,
  );
  const span = max - min;
  /** 0 at the bottom or left, 1 at the top or right. */
  const along = (v) => {
    const u = (v - min) / span;
    return invert ? 1 - u : u;
  };
  const show = (v) => {
    current = v;
    const u = along(v);
    if (horizontal) cap.style.left = `${u * 100}%`;
    else cap.style.top = `${(1 - u) * 100}%`;
    element.setAttribute('aria-valuenow', v.toFixed(3));
  };
  const set = (v) => {
    let next = clamp(v, min, max);
    if (detent !== undefined && Math.abs(next - detent) < span * FADER_SNAP) next = detent;
    if (next === current) return;
    show(next);
    onChange(next);
  };
  const valueAt = (u) => min + (invert ? 1 - u : u) * span;
  const fraction = (event) => {
    const box = track.getBoundingClientRect();
    return horizontal
      ? (event.clientX - box.left) / box.width
      : 1 - (event.clientY - box.top) / box.height;
  };
  const direction = invert ? -1 : 1;
  steer(element, {
    press(event) {
      let held = event.target === cap ? current : valueAt(clamp(fraction(event), 0, 1));
      set(held);
      let last = fraction(event);
      // As with the knob, the hand's position is kept unsnapped so that a slow drag leaves the
      // detent instead of being pulled back to it at every step.
      return (e) => {
        const now = fraction(e);
        const delta = (now - last) * (e.shiftKey ? FADER_FINE : 1);
        last = now;
        held = clamp(held + delta * direction * span, min, max);
        set(held);
      };
    },
    wheel: (up) => set(current + (up * direction * span) / WHEEL_STEPS),
    key: (step) => set(current + (step * direction * span) / KEY_STEPS),
    reset: () => set(detent ?? value),
  });
  element.set = show;
  element.setFrom01 = (u) => set(min + u * span);
  show(value);
  return element;
}

const SEG_COLORS = { red: '#ff3b30', amber: '#ffb020', green: '#2fd27a' };

/** A column of `count` segments; `el.level(v)` lights round(√v × count) of them. */
export function segMeter(count, kind = '') {
  const segments = Array.from({ length: count }, (_, i) => {
    const fromTop = count - 1 - i;
    const color = fromTop < 2 ? SEG_COLORS.red : fromTop < 5 ? SEG_COLORS.amber : SEG_COLORS.green;
    return h('i', { style: { '--c': color } });
  });
  const element = h('div', { class: `seg ${kind}` }, segments);
  let held = 0;
  let heldAt = 0;
  let shown = -1;
  let shownHeld = -1;
  element.level = (v, now = performance.now()) => {
    const lit = Math.round(Math.sqrt(clamp(v, 0, 1)) * count);
    if (lit >= held || now - heldAt > PEAK_HOLD_MS) {
      held = lit;
      heldAt = now;
    }
    if (lit === shown && held === shownHeld) return;
    shown = lit;
    shownHeld = held;
    segments.forEach((segment, i) => {
      segment.classList.toggle('on', i < lit);
      segment.classList.toggle('hold', i === held - 1 && i >= lit);
    });
  };
  return element;
}
