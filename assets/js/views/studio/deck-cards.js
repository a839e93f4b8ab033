// The on-air card and the next card, shared by the studio and presenter screens.
import { crossfadeSeconds } from '../../app/air-times.js';
import { DECK_PLAYING } from '../../app/top-bar.js';
import { t } from '../../i18n.js';
import { $, classes, codeTag, fill, fmt, h, hhmm, setText, setWidth, tag } from '../../ui.js';

const WARN_BELOW_S = 30;
const END_BELOW_S = 10;

function onAirCard(app, deck) {
  const s = app.s;
  let state = t('Idle');
  if (deck?.state === DECK_PLAYING) state = t('On air');
  else if (s.paused) state = t('Paused');
  return [
    h(
      'div',
      { class: 'deck-label' },
      h('i', { class: classes('pulse', deck?.state === DECK_PLAYING && 'on') }),
      h('span', null, state),
      deck && codeTag(deck.code),
      deck?.category && tag(deck.kind, deck.category),
    ),
    deck
      ? h('div', { class: 'deck-title ell' }, deck.title || '—')
      : h(
          'div',
          { class: 'deck-empty' },
          t('Nothing playing — press PLAY NEXT or drop tracks into the rundown'),
        ),
    h('div', { class: 'deck-artist ell' }, deck?.artist || ' '),
    h(
      'div',
      { class: 'deck-times' },
      h('span', { class: 'deck-remain' }, '—'),
      h('span', { class: 'grow' }),
      h('span', { class: 'intro' }),
      h('span', { class: 'deck-meta' }, t('Elapsed'), ' ', h('b', { class: 'pos num' }, '0:00')),
      h('span', { class: 'deck-meta' }, t('Length'), ' ', h('b', { class: 'len num' }, '—')),
    ),
    h('div', { class: 'prog' }, h('span', { class: 's' }), h('span', { class: 'u' }), h('i')),
  ];
}

function nextTitle(app, item) {
  // Auto-DJ picks the next track only in the auto mode, whatever its switch says in live assist.
  if (!item)
    return app.s.autoDj && app.s.mode === 'auto' ? t('Auto-DJ will choose') : t('End of rundown');
  if (item.type === 'stop') return `■ ${t('STOP — live segment')}`;
  if (item.type === 'category') return `${t('Random')} · ${item.category ?? ''}`;
  return app.track(item.trackId)?.title || '—';
}

function nextCard(app, item) {
  const track = item?.type === 'track' ? app.track(item.trackId) : null;
  return [
    h('div', { class: 'deck-label' }, h('span', null, t('Next')), track && codeTag(track.code)),
    h('div', { class: 'deck-title ell' }, nextTitle(app, item)),
    h('div', { class: 'deck-artist ell' }, track?.artist || ' '),
    h(
      'div',
      { class: 'deck-times' },
      h('span', { class: 'deck-remain eta num' }, '—'),
      h('span', { class: 'grow' }),
      h(
        'span',
        { class: 'deck-meta' },
        t('Length'),
        ' ',
        h('b', { class: 'num' }, track ? fmt(track.duration) : '—'),
      ),
    ),
  ];
}

/**
 * Fills `onAir` and `next`. `render` rebuilds a card whose item changed, `tick` moves its numbers
 * and `refreshEta` estimates the next start again.
 */
export function deckCards(app, onAir, next) {
  let keys = [null, null];
  let eta = null;

  function render(force = false) {
    const deck = app.currentDeck();
    const item = app.nextItem();
    const onAirKey = deck ? JSON.stringify([deck.uid, deck.state, app.s.paused]) : 'none';
    // With nothing next, the card tells whether Auto-DJ picks: it follows the switch and the mode.
    const fallback = item ? null : [app.s.autoDj, app.s.mode];
    const nextKey = JSON.stringify([item?.uid, item?.trackId, item?.type, fallback]);
    if (force || onAirKey !== keys[0]) fill(onAir, onAirCard(app, deck));
    if (force || nextKey !== keys[1]) fill(next, nextCard(app, item));
    keys = [onAirKey, nextKey];
    refreshEta();
  }

  /** The next item's start moves with the deck on air, which the meter frames tell. */
  function refreshEta() {
    const item = app.nextItem();
    eta = item ? app.etas().get(item.uid) : null;
  }

  function tick() {
    const deck = app.currentDeck();
    const remain = $('.deck-remain', onAir);
    if (!remain) return;
    if (deck && deck.rem != null) {
      const playing = deck.state === DECK_PLAYING;
      setText(remain, fmt(deck.rem));
      remain.className = classes(
        'deck-remain num',
        playing && deck.rem < END_BELOW_S && 'end',
        !(playing && deck.rem < END_BELOW_S) && deck.rem < WARN_BELOW_S && 'warn',
      );
      const length = deck.len || 1;
      setText($('.pos', onAir), fmt(deck.pos));
      setText($('.len', onAir), fmt(deck.len));
      const introLeft = (deck.intro ?? 0) - (deck.pos ?? 0);
      setText($('.intro', onAir), introLeft > 0 ? `${t('INTRO')} ${Math.ceil(introLeft)}` : '');
      setWidth($('.prog i', onAir), deck.pos / length);
      setWidth($('.prog .s', onAir), (deck.intro ?? 0) / length);
      const segue = Math.min(crossfadeSeconds(app.state.settings?.crossfade), length / 2);
      setWidth($('.prog .u', onAir), segue / length);
    } else {
      setText(remain, '—');
    }
    const etaText = $('.eta', next);
    if (etaText) setText(etaText, eta ? hhmm(eta, true) : '—');
  }

  render(true);
  return { render, tick, refreshEta };
}
