// The presenter's commercials panel: the next breaks of today, their spots, and firing them.
import { api, openWindow } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  classes,
  dotted,
  empty,
  fill,
  fmt,
  h,
  icon,
  panel,
  panelHead,
  spacer,
} from '../../ui.js';
import { fireBreak, loadBreaks, plannedWithin, spotCount, totalLength } from '../rundown/breaks.js';

const SHOWN = 4;
const PLAYED_KEPT_MINUTES = 5;
const UNPLAYED_KEPT_MINUTES = 60;
const REFRESH_MS = 30_000;

/** The breaks worth showing now: a played one goes after 5 minutes, any after an hour. */
export function comingBreaks(breaks, now = Date.now()) {
  return breaks
    .filter((item) => !item.fired || plannedWithin(item, PLAYED_KEPT_MINUTES, now))
    .filter((item) => plannedWithin(item, UNPLAYED_KEPT_MINUTES, now))
    .slice(0, SHOWN);
}

function status(item, now) {
  if (item.fired) return t('Played');
  if (item.at <= now) return t('DUE NOW');
  return t('in {x}', { x: fmt((item.at - now) / 1000) });
}

export function breaksPanel(app, allowed, record) {
  const list = h('div', { class: 'p-breaks' });
  const rundown = button(t('Rundown'), () => openWindow('/rundown'), {
    kind: 'sm ghost',
    icon: 'list',
    title: t('Open the rundown on another screen'),
  });
  const root = panel(
    'p-adpanel',
    panelHead([icon('ad'), t('Commercials')], spacer(), record.root, rundown),
    list,
  );
  let breaks = [];

  const fire = async (item, shuffle) => (await fireBreak(item, shuffle)) && reload();

  function spotButton(spot) {
    const onclick = () =>
      api.do(
        'ads:playSpot',
        { trackId: spot.trackId, campaignId: spot.campaignId, clientId: spot.clientId },
        t('"{x}" will play next', { x: spot.title }),
      );
    return h(
      'button',
      {
        type: 'button',
        class: 'btn sm p-spot',
        title: t('Play this spot next'),
        disabled: !allowed('ads'),
        onclick,
      },
      h('b', { class: 'ell' }, spot.client || '—'),
      h('span', { class: 'ell' }, spot.title),
    );
  }

  function breakCard(item, now) {
    const due = !item.fired && item.at <= now;
    return h(
      'div',
      { class: classes('p-break', due && 'due', item.fired && 'played') },
      h(
        'div',
        { class: 'row' },
        h('b', { class: 'num' }, item.time),
        h('span', { class: 'p-bstate' }, status(item, now)),
        spacer(),
        h(
          'span',
          { class: 'dim' },
          dotted(plural(spotCount(item), '{n} spot', '{n} spots'), totalLength(item)),
        ),
      ),
      h('div', { class: 'p-spots' }, (item.spots ?? []).map(spotButton)),
      !item.fired &&
        allowed('ads') &&
        h(
          'div',
          { class: 'row' },
          button(t('Play break (in order)'), () => fire(item, false), { kind: 'sm go' }),
          button(t('Random'), () => fire(item, true), { kind: 'sm', icon: 'shuffle' }),
        ),
    );
  }

  function draw() {
    const now = Date.now();
    const shown = comingBreaks(breaks, now);
    fill(
      list,
      shown.length
        ? shown.map((item) => breakCard(item, now))
        : empty(t('No commercial breaks coming up.')),
    );
  }

  async function reload() {
    breaks = await loadBreaks();
    draw();
  }

  app.on('ads', reload);
  setInterval(reload, REFRESH_MS);
  reload();
  return { root, reload };
}
