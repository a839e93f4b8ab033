// The rundown screen: what is on air with its countdown, what comes next, the running order with
// start times, and the commercial breaks still to come today. Only breaks can be fired from here.
import { t } from '../i18n.js';
import { stopText } from '../app/item-text.js';
import { codeTag, dotted, fmt, h, panelHead, setText, setWidth } from '../ui.js';
import { breakList } from './rundown/break-list.js';
import { runningOrder } from './rundown/running-order.js';

const RED_BELOW_S = 15;

export class RundownView {
  #countdown = null;
  #bar = null;

  constructor(app, { embedded = false } = {}) {
    this.app = app;
    this.embedded = embedded;
  }

  mount() {
    const { app } = this;
    this.onAir = h('div', { class: 'rd-solvane' });
    this.next = h('div', { class: 'rd-next' });
    this.order = runningOrder(app);
    this.breaks = breakList(app);
    const root = h(
      'section',
      { class: `${this.embedded ? 'embedded' : 'page'} rdscreen`, 'aria-label': t('Rundown') },
      h(
        'div',
        { class: 'rd-grid' },
        h(
          'div',
          { class: 'rd-main' },
          h('div', { class: 'rd-now' }, this.onAir, this.next),
          h('div', { class: 'rd-list' }, panelHead(t('Running order')), this.order.root),
        ),
        this.breaks.root,
      ),
    );
    app.on('studio', () => this.redraw());
    app.on('meters', () => this.tick());
    this.breaks.start();
    this.redraw();
    return root;
  }

  enter() {
    this.breaks.reload();
    this.redraw();
  }

  redraw() {
    const { app } = this;
    if (!app.s) return;
    const deck = app.currentDeck();
    const track = deck ? app.track(deck.trackId) : null;
    this.#drawOnAir(deck, track);
    this.#drawNext(app.nextItem());
    this.order.render();
    this.tick();
  }

  #drawOnAir(deck, track) {
    this.#countdown = h('div', { class: 'rd-count num' }, '—');
    this.#bar = h('i');
    const title = deck ? track?.title || deck.title || '—' : t('Nothing playing');
    const under = deck
      ? dotted(track?.artist ?? deck.artist, track?.code ?? deck.code)
      : this.app.s.show;
    this.onAir.replaceChildren(
      h('div', { class: 'rd-label' }, h('i', { class: 'pulse on' }), t('ON AIR')),
      h('div', { class: 'rd-title ell' }, title),
      h('div', { class: 'rd-sub ell' }, under || ' '),
      this.#countdown,
      h('div', { class: 'prog' }, this.#bar),
    );
  }

  #drawNext(item) {
    const track = item?.type === 'track' ? this.app.track(item.trackId) : null;
    let title = '—';
    if (track) title = track.title || '—';
    else if (item?.type === 'stop') title = stopText(item);
    this.next.replaceChildren(
      h('div', { class: 'rd-label' }, t('NEXT'), track && codeTag(track.code)),
      h('div', { class: 'rd-title ell' }, title),
      h('div', { class: 'rd-sub ell' }, track?.artist || ' '),
    );
  }

  tick() {
    if (!this.#countdown) return;
    const deck = this.app.currentDeck();
    if (!deck) return;
    const left = deck.rem ?? 0;
    setText(this.#countdown, fmt(left));
    this.#countdown.classList.toggle('end', left < RED_BELOW_S);
    if (deck.len) setWidth(this.#bar, deck.pos / deck.len);
  }
}
