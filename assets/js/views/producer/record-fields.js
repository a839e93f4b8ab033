// Fields of the producer's dialogs, each writing into the record the dialog edits as it is typed.
import { h } from '../../ui.js';

/** A one-line field for `record[key]`; `attributes` may change its type or add a placeholder. */
export function recordInput(record, key, attributes = {}) {
  const input = h('input', { type: 'text', value: record[key] ?? '', ...attributes });
  input.addEventListener('input', () => (record[key] = input.value));
  return input;
}

/** A text area of `rows` lines for `record[key]`. */
export function recordTextArea(record, key, rows) {
  const area = h('textarea', { rows }, record[key] ?? '');
  area.addEventListener('input', () => (record[key] = area.value));
  return area;
}
