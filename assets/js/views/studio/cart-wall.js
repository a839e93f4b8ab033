// The cart wall: four banks of twelve jingle pads, filled by dragging tracks from the library, and
// the pad editor.
import { api } from '../../api.js';
import { cartIdentity, normaliseCarts, playingCarts } from '../../app/cart-banks.js';
import { t } from '../../i18n.js';
import {
  DND,
  boundedInput,
  cancelAction,
  choices,
  colorPick,
  cut,
  field,
  fmt,
  h,
  iconButton,
  modal,
  panel,
  panelHead,
  sel,
  setText,
  setWidth,
  spacer,
  textInput,
  toast,
} from '../../ui.js';
import { CART_COLORS } from './colors.js';

const BANK_NAME_LENGTH = 3;
const LEVEL_RANGE = { min: -30, max: 12, step: 0.5 };

/** Saves a changed copy of the layout; the wall shows it once the studio took it. */
async function changeCarts(app, change) {
  const banks = structuredClone(app.state.carts.banks);
  change(banks);
  if (await api.do('carts:save', { banks })) app.state.carts = normaliseCarts({ banks });
}

export function cartWall(app, view) {
  const banks = h('div');
  const grid = h('div', { class: 'cartgrid' });
  const root = panel(
    'carts',
    panelHead(
      t('Jingles & carts'),
      banks,
      spacer(),
      iconButton('stop', t('Stop all carts'), () => api.do('cart:stopAll')),
    ),
    grid,
  );
  let pads = [];

  async function save(change) {
    await changeCarts(app, change);
    render();
  }

  function showBank(bank) {
    view.bank = bank;
    render();
    api.quiet('cart:preload', { bank });
  }

  function render() {
    const all = app.state.carts.banks;
    view.bank = Math.min(view.bank, all.length - 1);
    const tabs = choices(
      view.bank,
      all.map((bank, i) => [i, bank.name]),
      showBank,
      { kind: 'cartbanks', label: t('Cart banks') },
    );
    banks.replaceChildren(tabs);
    pads = all[view.bank].pads.map((pad, i) => padElement(pad, i));
    grid.replaceChildren(...pads);
  }

  function padElement(pad, index) {
    const key = `F${index + 1}`;
    const element = pad ? filledPad(pad, index, key) : emptyPad(key);
    acceptDrops(element, index);
    return element;
  }

  function emptyPad(key) {
    return h(
      'button',
      {
        type: 'button',
        class: 'cart empty',
        onclick: () => toast(t('Drag a jingle from the library onto this pad')),
      },
      `${key} · ${t('empty')}`,
    );
  }

  function filledPad(pad, index, key) {
    const track = app.track(pad.trackId);
    const length = track ? fmt(track.duration) : t('missing');
    const time = h('span', { class: 'ctime' }, length);
    const bar = h('i');
    const element = h(
      'button',
      {
        type: 'button',
        class: 'cart',
        title: `${pad.label} — ${t('right-click to edit')}`,
        style: pad.color ? { '--c': pad.color } : null,
        onclick: () => api.do('cart:fire', { bank: view.bank, pad: index }),
        oncontextmenu: (event) => {
          event.preventDefault();
          editPad(index);
        },
      },
      h('span', { class: 'kbd' }, key),
      h('span', { class: 'clabel' }, pad.label),
      time,
      h('span', { class: 'cbar' }, bar),
    );
    element.progress = { time, bar, length, playing: false };
    return element;
  }

  function acceptDrops(element, index) {
    const tracksDragged = () => DND.payload?.kind === 'tracks';
    element.addEventListener('dragover', (event) => {
      if (!tracksDragged()) return;
      event.preventDefault();
      event.dataTransfer.dropEffect = 'copy';
      element.classList.add('dropover');
    });
    element.addEventListener('dragleave', () => element.classList.remove('dropover'));
    element.addEventListener('drop', (event) => {
      element.classList.remove('dropover');
      if (!tracksDragged()) return;
      event.preventDefault();
      const [trackId] = DND.payload.ids;
      DND.payload = null;
      const track = app.track(trackId);
      const bank = view.bank;
      save((banks) => {
        banks[bank].pads[index] = {
          trackId,
          label: track?.title || track?.file || trackId,
          color: CART_COLORS[index % CART_COLORS.length],
          mode: 'oneshot',
          gain: 0,
        };
      });
    });
  }

  function editPad(index) {
    const shown = view.bank;
    const bank = app.state.carts.banks[shown];
    const edited = { ...bank.pads[index] };
    const label = textInput(edited.label, (text) => (edited.label = text));
    const modes = [
      ['oneshot', t('One-shot (press again to stop)')],
      ['oneshot-restart', t('Restart on press')],
      ['loop', t('Loop (bed)')],
    ];
    const level = boundedInput(edited.gain ?? 0, (db) => (edited.gain = db), LEVEL_RANGE);
    const bankName = textInput(bank.name, null, { maxLength: BANK_NAME_LENGTH });
    const store = (pad, name = bank.name) =>
      save((banks) => {
        banks[shown].pads[index] = pad;
        banks[shown].name = name;
      });
    modal({
      title: `${t('Cart')} F${index + 1}`,
      body: h(
        'div',
        { class: 'col' },
        field(t('Label'), label),
        field(
          t('Play mode'),
          sel(edited.mode, modes, (mode) => (edited.mode = mode)),
        ),
        field(t('Level (dB)'), level),
        field(
          t('Colour'),
          colorPick(edited.color, CART_COLORS, (color) => (edited.color = color)),
        ),
        field(t('Bank name'), bankName),
      ),
      actions: [
        { label: t('Clear pad'), kind: 'danger', onClick: () => store(null) },
        cancelAction(),
        {
          label: t('Save'),
          kind: 'primary',
          onClick: () => {
            // The fields' own change events have not run when Enter or a click ends the edit.
            edited.label = label.value;
            if (Number.isFinite(level.valueAsNumber)) {
              const { min, max } = LEVEL_RANGE;
              edited.gain = Math.min(max, Math.max(min, level.valueAsNumber));
            }
            const name = cut(bankName.value.trim(), BANK_NAME_LENGTH);
            store(edited, name || bank.name);
          },
        },
      ],
    });
  }

  /** Lights the pads that play, from the meter frame. */
  function tick() {
    const playing = playingCarts(app.meters);
    pads.forEach((pad, index) => {
      const { progress } = pad;
      if (!progress) return;
      const now = playing.get(cartIdentity(view.bank, index));
      if (now) {
        progress.playing = true;
        pad.classList.add('playing');
        setWidth(progress.bar, now.position / (now.duration || 1));
        setText(progress.time, `-${fmt(now.duration - now.position)}`);
      } else if (progress.playing) {
        progress.playing = false;
        pad.classList.remove('playing');
        setWidth(progress.bar, 0);
        setText(progress.time, progress.length);
      }
    });
  }

  return { root, render, tick };
}
