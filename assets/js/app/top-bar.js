// The top bar: navigation, streaming summary, tally and station clock.
import { t } from '../i18n.js';
import {
  $,
  $$,
  classes,
  fill,
  h,
  hhmm,
  iconButton,
  redraw,
  setText,
  showWholeTexts,
  translateMarkup,
} from '../ui.js';
import { toggleLock, updateLock } from './admin-lock.js';
import { screenLabel } from './modes.js';

const CLOCK_TICK_MS = 250;
const DATE_FORMAT = new Intl.DateTimeFormat(undefined, {
  weekday: 'short',
  day: 'numeric',
  month: 'short',
  year: 'numeric',
});

/** The `state` of a snapshot's deck while it sounds. */
export const DECK_PLAYING = 2;

export function buildTopBar(app) {
  translateMarkup();
  showWholeTexts();
  buildNavigation(app);
  $('#conn').textContent = t('Reconnecting to the studio…');
  $('#streamSum').addEventListener('click', () => app.mode === 'studio' && app.go('streaming'));

  const lock = $('#lockBtn');
  lock.hidden = app.mode === 'presenter';
  lock.addEventListener('click', () => toggleLock(app));
  lock.before(
    iconButton('external', t('Open in new window'), () => app.popOut(app.current), {
      class: 'popout',
      title: t('Open this page in a new window (for another screen)'),
    }),
  );
  updateLock();

  const showStatus = () => {
    updateTally(app);
    updateStreamSum(app);
  };
  app.on('studio', showStatus);
  showStatus();
  setInterval(showTime, CLOCK_TICK_MS);
  showTime();
}

function buildNavigation(app) {
  const nav = $('#nav');
  const entry = (id) =>
    h('button', { 'data-view': id, onclick: () => app.go(id) }, screenLabel(id));
  fill(nav, app.screens.map(entry));
  nav.hidden = app.screens.length < 2;
  nav.style.setProperty('--columns', Math.ceil(app.screens.length / 2));
  // The bar and its right end keep their size whatever the strip's layout, so the strip is laid
  // out again only when its room or its labels' font changes.
  const observer = new ResizeObserver(() => fitNavigation(nav));
  for (const part of [nav.closest('.topbar'), $('.top-right')]) observer.observe(part);
  document.fonts.addEventListener('loadingdone', () => fitNavigation(nav));
  // Below the width the studio is made for it scrolls, with no scroll bar, and most mice have
  // no sideways wheel.
  nav.addEventListener('wheel', ({ deltaY }) => (nav.scrollLeft += deltaY), { passive: true });
  if (app.solo) nav.before(h('div', { class: 'solo-title' }, screenLabel(app.solo)));
}

/**
 * Every screen stays in sight at its own place: one row while the labels fit, else two rows of
 * aligned columns in the same bar; only a window too narrow even for that scrolls the strip.
 */
function fitNavigation(nav) {
  const fits = () => nav.scrollWidth <= nav.clientWidth;
  const bar = nav.closest('.topbar');
  bar.classList.remove('tight');
  nav.classList.remove('two-rows', 'crowded');
  if (fits()) return;
  // The maker's line is the first to give up its room.
  bar.classList.add('tight');
  if (fits()) return;
  nav.classList.add('two-rows');
  if (fits()) return;
  nav.classList.add('crowded');
  $('#nav .active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

export function markScreen(id) {
  for (const entry of $$('#nav button'))
    entry.classList.toggle('active', entry.dataset.view === id);
  $('#nav .active')?.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

function showTime() {
  const now = new Date();
  setText($('#clock .hms'), hhmm(now, true));
  setText($('#clock .date'), DATE_FORMAT.format(now));
}

function tallyOf({ strips, decks, mode }) {
  if (strips?.some(({ role, live }) => role === 'mic' && live)) return ['live', t('ON AIR')];
  if (!decks?.some((deck) => deck?.state === DECK_PLAYING)) return [null, t('OFF AIR')];
  return ['auto', mode === 'auto' ? t('AUTOMATION') : t('LIVE ASSIST')];
}

export function updateTally(app) {
  const [state, text] = tallyOf(app.s);
  redraw($('#tally'), text, () => {
    $('#tally').className = classes('tally', state);
    return [h('i'), h('span', null, text)];
  });
}

/** Every configured output as { id, name, state, kbps }; `state` is null unless it is wanted. */
export function outputStates(app) {
  return (app.state.outputs?.items ?? []).map(({ id, name }) => {
    const status = app.s.outputs?.[id];
    return { id, name, state: status?.want ? status.state : null, kbps: status?.kbps };
  });
}

export function updateStreamSum(app) {
  const outputs = outputStates(app).map(({ name, state }) => ({ name, state }));
  const dot = ({ name, state }) =>
    h('i', { class: classes('sdot', state), title: `${name}: ${t(state ?? 'off')}` });
  redraw($('#streamSum'), outputs, () => outputs.map(dot));
  const listeners = app.s.server?.listeners;
  setText($('#listeners'), listeners == null ? '' : `${listeners} ${t('listening')}`);
}
