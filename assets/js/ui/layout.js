// The recurring structures of a screen; their look is in css/layout.css and css/marks.css.
import { classes, h } from './dom.js';
import { icon } from './icons.js';

const container =
  (className) =>
  (...children) =>
    h('div', { class: className }, children);

export const row = container('row');
export const col = container('col');
export const grid2 = container('grid2');
export const grid3 = container('grid3');
export const grid4 = container('grid4');

/** Pushes what follows in a row to the right. */
export const spacer = () => h('span', { class: 'grow' });

/** The root of a full screen. */
export function page(label, kind) {
  return h('section', { class: classes('page', kind), 'aria-label': label });
}

/** A screen's title and lead text, with `actions` at the right. */
export function pageHead(title, text, ...actions) {
  return h(
    'header',
    { class: 'page-h' },
    h('div', { class: 'grow' }, h('h1', null, title), text && h('p', null, text)),
    h('div', { class: 'row wrap' }, actions),
  );
}

export function panel(kind, ...children) {
  return h('section', { class: classes('panel', kind) }, children);
}

/** A panel's header; `title` may be a list such as [icon('ad'), text]. */
export function panelHead(title, ...rest) {
  return h('header', { class: 'panel-h' }, title && h('h2', null, title), rest);
}

/**
 * Lets the buttons of a one-line row give up their words for their icons while the row is too
 * narrow for them all; each button's words are then its tooltip (they are its label all along).
 * A button's words are in a `span` of its own; returns what measures the row again.
 */
export function iconsWhenCrowded(row) {
  const fit = () => {
    row.classList.remove('crowded');
    const crowded = row.scrollWidth > row.clientWidth + 1;
    row.classList.toggle('crowded', crowded);
    for (const each of row.querySelectorAll('button[aria-label]')) {
      if (crowded) each.title = each.getAttribute('aria-label');
      else each.removeAttribute('title');
    }
  };
  new ResizeObserver(fit).observe(row);
  return fit;
}

/** A card whose children stand in a column; `title` as for `panelHead`, or null. */
export function card(title, ...children) {
  return h('div', { class: 'card' }, title && h('h3', null, title), children);
}

/** Headings and rows of cells. A cell is any content, or a ready `th` or `td` element. */
export function table(headings, rows) {
  const line = (tag, cells) =>
    h(
      'tr',
      null,
      cells.map((cell) => (cell instanceof HTMLTableCellElement ? cell : h(tag, null, cell))),
    );
  const body = rows.map((cells) => line('td', cells));
  return h(
    'table',
    { class: 'table' },
    h('thead', null, line('th', headings)),
    h('tbody', null, body),
  );
}

/** What a list shows in place of its rows: a bold first line, and a hint or buttons below. */
export function empty(headline, ...rest) {
  return h('div', { class: 'empty' }, headline && h('b', null, headline), rest);
}

/** `kind` is "info", "warn", or null for an error. */
export function banner(kind, iconName, text) {
  return h(
    'div',
    { class: classes('banner', kind) },
    iconName && icon(iconName),
    h('span', null, text),
  );
}

/** Small dim text. */
export const note = (...text) => h('p', { class: 'small dim' }, text);

/** A section label in capitals. */
export const caption = (...text) => h('div', { class: 'mlabel' }, text);

/** A label coloured by media kind, or "warn". */
export const tag = (kind, text) => h('span', { class: classes('tag', kind) }, text);

/** A library ID code; nothing without one. */
export const codeTag = (code) => (code ? h('span', { class: 'code' }, code) : null);

/** A state pill: "live", "connecting", "reconnecting", "error", or anything else for grey. */
export const pill = (state, text) => h('span', { class: classes('statepill', state) }, text);

/** A small square in a playlist's or event's colour. */
export const swatch = (color) => h('span', { class: 'swatch', style: { '--c': color } });
