// The rundown screen's running order: up to 60 rows from two items before the one on air.
import { t } from '../../i18n.js';
import { noteText, stopText } from '../../app/item-text.js';
import { classes, fmt, h, hhmm, tag } from '../../ui.js';

const ROWS = 60;
const ROWS_BEFORE_CURRENT = 2;

function itemTitle(app, item) {
  if (item.type === 'stop') return stopText(item);
  if (item.type === 'note') return noteText(item);
  if (item.type === 'category') return `${t('Random from')} ${item.category ?? ''}`;
  return app.track(item.trackId)?.title ?? t('(missing file)');
}

function startTime(item, etas) {
  if (item.state === 'playing') return hhmm(item.startedAt ?? Date.now());
  const eta = item.state === 'queued' ? etas.get(item.uid) : null;
  return eta ? hhmm(eta) : '';
}

function orderRow(app, item, etas) {
  const track = item.type === 'track' ? app.track(item.trackId) : null;
  const kind = classes(
    'rd-row',
    item.state,
    item.type === 'note' && item.source === 'ads' && 'adbreak',
    item.ad && 'ad',
    item.type === 'stop' && 'stop',
  );
  return h(
    'div',
    { class: kind, role: 'row' },
    h('span', { class: 'rd-at num', role: 'cell' }, startTime(item, etas)),
    h('span', { class: 'rd-code', role: 'cell' }, track?.code ?? ''),
    h(
      'span',
      { class: 'rd-ti ell', role: 'cell' },
      item.ad && tag('advert', t('AD')),
      h('span', null, itemTitle(app, item)),
    ),
    h('span', { class: 'rd-len num', role: 'cell' }, track ? fmt(track.duration) : ''),
  );
}

export function runningOrder(app) {
  const root = h('div', { class: 'rd-rows', role: 'table', 'aria-label': t('Running order') });

  function render() {
    const { rundown = [] } = app.s;
    const current = app.currentIndex();
    const from = current < 0 ? 0 : Math.max(0, current - ROWS_BEFORE_CURRENT);
    const etas = app.etas();
    root.replaceChildren(
      ...rundown.slice(from, from + ROWS).map((item) => orderRow(app, item, etas)),
    );
  }

  return { root, render };
}
