// Form controls. Each takes its value first and then the function that hears of a change.
import { t } from '../i18n.js';
import { choices } from './buttons.js';
import { esc, shownNumber } from './format.js';
import { h } from './dom.js';

/** A control under its label, with an optional hint below. */
export function field(label, input, hint) {
  return h(
    'label',
    { class: 'f' },
    h('span', null, label),
    input,
    hint && h('span', { class: 'h' }, hint),
  );
}

/** A switch; `onChange` gets the new state. */
export function sw(checked, onChange, label) {
  const box = h('input', { type: 'checkbox', checked: Boolean(checked) });
  box.addEventListener('change', () => onChange?.(box.checked));
  return h(
    'label',
    { class: 'row', style: { cursor: 'pointer', gap: '10px' } },
    h('span', { class: 'switch' }, box, h('i')),
    label && h('span', null, label),
  );
}

/** A select box. An option is [value, label] or a plain value; `onChange` gets the value as text. */
export function sel(value, options, onChange, attributes) {
  const option = (each) => {
    const [choice, label] = Array.isArray(each) ? each : [each, each];
    return h('option', { value: esc(choice), selected: esc(choice) === esc(value) }, label);
  };
  const select = h('select', attributes, options.map(option));
  select.addEventListener('change', () => onChange?.(select.value));
  return select;
}

/** A text field; `onChange` runs when the edit is finished. */
export function textInput(value, onChange, attributes) {
  const input = h('input', { type: 'text', value: esc(value), ...attributes });
  input.addEventListener('change', () => onChange?.(input.value));
  return input;
}

/**
 * A number field. It shows a stored value rounded to its step and sends what is typed; an entry
 * that is not a number is taken back instead of becoming 0. `min` and `max` are not given to the
 * browser: it would take a value off the grid of `min` plus whole steps (0.15 with a step of 0.05
 * from 0.02) as invalid, though the studio may hold any value. The shown value is the base of the
 * steps instead, so that the arrows step from it.
 */
export function numberInput(value, onChange, attributes = {}) {
  const shown = { ...attributes, min: null, max: null };
  const input = h('input', { type: 'number', ...shown, value: shownNumber(value, shown.step) });
  input.addEventListener('change', () => {
    if (!Number.isFinite(input.valueAsNumber)) {
      input.value = input.defaultValue;
      return;
    }
    input.defaultValue = input.value;
    onChange?.(input.valueAsNumber);
  });
  return input;
}

/**
 * A number field that keeps a typed value within its `min` and `max`, and shows what it sends:
 * for levels in dB, where a mistyped figure would be a blast in the headphones or on air.
 * `round` shapes the value first.
 */
export function boundedInput(value, onChange, attributes = {}, round = (typed) => typed) {
  const input = numberInput(
    value,
    (typed) => {
      const { min = -Infinity, max = Infinity } = attributes;
      const bounded = Math.min(max, Math.max(min, round(typed)));
      input.value = input.defaultValue = String(bounded);
      onChange?.(bounded);
    },
    attributes,
  );
  return input;
}

/**
 * A number field for a count, such as minutes or plays: the studio reads a fraction as no number
 * at all and falls back to its default, so a typed value is rounded as well.
 */
export const wholeInput = (value, onChange, attributes) =>
  boundedInput(value, onChange, { step: 1, ...attributes }, Math.round);

/** A search field; `onSearch` gets the lower-cased text at every keystroke. */
export function searchInput(placeholder, label, onSearch) {
  const input = h('input', {
    type: 'search',
    placeholder,
    'aria-label': label,
    spellcheck: 'false',
  });
  input.addEventListener('input', () => onSearch(input.value.toLowerCase()));
  return input;
}

/** One button per colour. */
export function colorPick(value, colors, onChange) {
  const choose = (color) => {
    row.setValue(color);
    onChange(color);
  };
  const options = colors.map((color) => [color, null]);
  const row = choices(value, options, choose, { kind: 'colorpick' });
  colors.forEach((color, i) => {
    row.children[i].style.setProperty('--c', color);
    row.children[i].setAttribute('aria-label', t('Colour'));
  });
  return row;
}
