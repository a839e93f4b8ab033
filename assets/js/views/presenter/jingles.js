// The presenter's jingle pads: the banks, a stop for every cart, and the shown bank's twelve pads.
import { api } from '../../api.js';
import { PADS_PER_BANK, cartIdentity, playingCarts } from '../../app/cart-banks.js';
import { t } from '../../i18n.js';
import {
  fmt,
  h,
  iconButton,
  panel,
  panelHead,
  setOn,
  setText,
  setWidth,
  spacer,
} from '../../ui.js';

export function jinglesPanel(view) {
  const { app } = view;
  const banks = h('div', { class: 'seg p-banks', role: 'group', 'aria-label': t('Jingles') });
  const pads = h('div', { class: 'p-carts' });
  const stopAll = iconButton('stop', t('Stop all carts'), () => api.do('cart:stopAll'), {
    kind: 'sm danger',
  });
  const root = panel('p-jingles', panelHead(t('Jingles'), spacer(), banks, stopAll), pads);
  let padParts = [];

  function padElement(pad, index) {
    if (!pad) return { element: h('div', { class: 'p-pad empty' }, '—') };
    const time = h('span', { class: 'p-ptime num' });
    const bar = h('i');
    const element = h(
      'button',
      {
        type: 'button',
        class: 'p-pad',
        style: pad.color ? { '--c': pad.color } : null,
        onclick: () => api.do('cart:fire', { bank: view.bank, pad: index }),
      },
      h('span', { class: 'p-fkey' }, `F${index + 1}`),
      h('span', { class: 'p-plabel' }, pad.label ?? ''),
      time,
      h('span', { class: 'p-pbar' }, bar),
    );
    return { element, time, bar };
  }

  function render() {
    const all = app.state.carts?.banks ?? [];
    view.bank = Math.min(view.bank, Math.max(0, all.length - 1));
    banks.replaceChildren(
      ...all.map((bank, index) => {
        const choice = h(
          'button',
          { type: 'button', onclick: () => ((view.bank = index), render()) },
          bank.name,
        );
        setOn(choice, index === view.bank);
        return choice;
      }),
    );
    const shown = all[view.bank]?.pads ?? [];
    padParts = Array.from({ length: Math.max(PADS_PER_BANK, shown.length) }, (_, i) =>
      padElement(shown[i], i),
    );
    pads.replaceChildren(...padParts.map(({ element }) => element));
  }

  function frame() {
    const playing = playingCarts(app.meters);
    padParts.forEach((parts, index) => {
      if (!parts.bar) return;
      const now = playing.get(cartIdentity(view.bank, index));
      parts.element.classList.toggle('playing', Boolean(now));
      setWidth(parts.bar, now?.duration ? now.position / now.duration : 0);
      setText(parts.time, now ? `-${fmt(now.duration - now.position)}` : '');
    });
  }

  app.on('carts', render);
  render();
  return { root, frame };
}
