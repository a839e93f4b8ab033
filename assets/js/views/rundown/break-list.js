// The rundown screen's column of the commercial breaks still to come today.
import { plural, t } from '../../i18n.js';
import { button, classes, dotted, empty, h, icon, panelHead, tag } from '../../ui.js';
import { fireBreak, loadBreaks, plannedWithin, spotCount, totalLength } from './breaks.js';

const SHOWN = 8;
const PAST_MINUTES = 15;
const REFRESH_MS = 60_000;
const LOADING_ROLES = ['studio', 'presenter', 'scheduler', 'traffic'];
const FIRING_ROLES = ['studio', 'presenter'];

function breakRow(app, item, reload) {
  const passed = !item.fired && item.at <= Date.now();
  const clients = dotted(...new Set((item.spots ?? []).map((spot) => spot.client).filter(Boolean)));
  let action = null;
  if (item.fired) action = tag('done', t('Played'));
  else if (FIRING_ROLES.includes(app.role)) {
    action = button(t('Play'), async () => (await fireBreak(item)) && reload(), {
      kind: 'sm go',
    });
  }
  return h(
    'div',
    { class: classes('rd-break', item.fired && 'played', passed && 'due') },
    h('div', { class: 'rd-btime num' }, item.time),
    h(
      'div',
      { class: 'rd-binfo' },
      h('div', null, `${plural(spotCount(item), '{n} spot', '{n} spots')} · ${totalLength(item)}`),
      h('div', { class: 'dim ell' }, clients),
    ),
    action,
  );
}

export function breakList(app) {
  const root = h('aside', { class: 'rd-side' });
  let breaks = [];

  function draw() {
    if (!LOADING_ROLES.includes(app.role)) {
      root.replaceChildren();
      return;
    }
    const shown = breaks.filter((item) => plannedWithin(item, PAST_MINUTES)).slice(0, SHOWN);
    root.replaceChildren(
      panelHead([icon('ad'), t('Commercial breaks')]),
      shown.length
        ? h(
            'div',
            { class: 'rd-breaks' },
            shown.map((item) => breakRow(app, item, reload)),
          )
        : empty(t('No more breaks today.')),
    );
  }

  async function reload() {
    breaks = LOADING_ROLES.includes(app.role) ? await loadBreaks() : [];
    draw();
  }

  function start() {
    app.on('ads', reload);
    setInterval(reload, REFRESH_MS);
    reload();
  }

  return { root, reload, start };
}
