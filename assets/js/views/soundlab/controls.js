// The pieces of a Sound Lab card: knobs that edit a copy of the settings, the stage switch and
// the gain-reduction readout.
import { h, setText, sw } from '../../ui.js';

const SEND_INTERVAL_MS = 60;

/** `send` at most once per 60 ms, always sending the last call's state. */
export function throttled(send) {
  let lastAt = -Infinity;
  let timer = null;
  return () => {
    const now = performance.now();
    clearTimeout(timer);
    if (now - lastAt > SEND_INTERVAL_MS) {
      lastAt = now;
      send();
      return;
    }
    timer = setTimeout(() => {
      lastAt = performance.now();
      send();
    }, SEND_INTERVAL_MS);
  };
}

const shown = (value, step, unit) =>
  `${Number(value).toFixed(step < 1 ? 1 : 0)}${unit ? ` ${unit}` : ''}`;

/** A slider on `object[key]`; `[min, max, step, unit]`. */
export function knob(label, object, key, [min, max, step, unit], send) {
  const value = object[key] ?? min;
  const readout = h('span', { class: 'kv' }, shown(value, step, unit));
  const input = h('input', { type: 'range', min, max, step, value, 'aria-label': label });
  input.addEventListener('input', () => {
    object[key] = input.valueAsNumber;
    setText(readout, shown(input.valueAsNumber, step, unit));
    send();
  });
  return h(
    'div',
    { class: 'knob' },
    h('div', { class: 'row' }, h('span', { class: 'grow' }, label), readout),
    input,
  );
}

export const stageSwitch = (object, send, label) =>
  sw(
    object.on,
    (on) => {
      object.on = on;
      send();
    },
    label,
  );

/** A "GR … dB" readout and the function that shows a new value in it. */
export function grReadout(grLabel, dbLabel) {
  const value = h('b', null, '0.0');
  return {
    root: h('span', { class: 'gr' }, grLabel, ' ', value, ' ', dbLabel),
    show: (db) => setText(value, Number(db ?? 0).toFixed(1)),
  };
}

export function labCard(title, headerExtras, ...body) {
  return h(
    'div',
    { class: 'card labcard' },
    h('header', { class: 'row' }, h('h3', { class: 'grow' }, title), headerExtras),
    h('div', { class: 'knobs' }, body),
  );
}

export const chain = (names) =>
  h(
    'div',
    { class: 'chain' },
    names.flatMap((name, i) =>
      i ? [h('i', null, '→'), h('span', null, name)] : [h('span', null, name)],
    ),
  );
