// The caller board: four columns from "Waiting" to "On air", moved by buttons or by dragging.
// A card of a phone call follows its line, so moving it sends the line's act instead.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { button, dotted, fmt, h, iconButton, tag } from '../../ui.js';

export const COLUMNS = [
  ['waiting', 'Waiting'],
  ['screening', 'Screening'],
  ['ready', 'Ready for host'],
  ['solvane', 'On air'],
];
const LINE_ACTS = {
  screening: 'talk',
  waiting: 'hold',
  ready: 'ready',
  solvane: 'air',
  done: 'hangup',
  dropped: 'hangup',
};
const DRAG_TYPE = 'text/x-caller';

/** The request that moves a card: [method, parameters]. */
export function moveRequest(card, status, phones) {
  if (card.by === 'Phone') {
    const line = phones?.lines?.find(({ name, state }) => name === card.line && state === 'up');
    if (line) return ['phone:act', { line: line.line, act: LINE_ACTS[status] ?? 'talk' }];
  }
  return ['callers:save', { caller: { ...card, status } }];
}

export function setStatus(view, card, status) {
  const [method, params] = moveRequest(card, status, view.app.s.phones);
  return api.do(method, params);
}

function callerCard(view, card) {
  const move = (status) => () => setStatus(view, card, status);
  const { status } = card;
  const element = h(
    'div',
    {
      class: 'cbc',
      draggable: 'true',
      'data-id': card.id,
      ondblclick: () => view.editCaller(card),
    },
    h(
      'div',
      { class: 'row' },
      h('b', { class: 'grow ell' }, card.name || t('Unknown caller')),
      card.line && tag(null, card.line),
    ),
    (card.location || card.phone) &&
      h('div', { class: 'dim small ell' }, dotted(card.location, card.phone)),
    card.topic && h('div', { class: 'cbc-topic' }, card.topic),
    h(
      'span',
      { class: 'small dim num' },
      t('waiting {x}', { x: fmt((Date.now() - card.at) / 1000) }),
    ),
    h(
      'div',
      { class: 'cbc-btns' },
      status === 'waiting' && button(t('Screen'), move('screening'), { kind: 'sm' }),
      (status === 'waiting' || status === 'screening') &&
        button(t('Ready for host'), move('ready'), { kind: 'sm primary' }),
      status === 'ready' && button(t('Back'), move('screening'), { kind: 'sm' }),
      iconButton('hangup', t('Call finished'), move('done')),
    ),
  );
  element.addEventListener('dragstart', ({ dataTransfer }) => {
    dataTransfer.setData(DRAG_TYPE, card.id);
    dataTransfer.effectAllowed = 'move';
  });
  return element;
}

export function drawBoard(view) {
  if (!view.boardEl) return;
  const columns = COLUMNS.map(([key, label]) => {
    const cards = view.callers
      .filter(({ status }) => status === key)
      .sort((a, b) => (a.at ?? 0) - (b.at ?? 0));
    const column = h(
      'div',
      { class: `cb-col st-${key}`, 'data-status': key },
      h(
        'div',
        { class: 'cb-h' },
        h('span', { class: 'grow' }, t(label)),
        h('b', null, cards.length),
      ),
      cards.map((card) => callerCard(view, card)),
    );
    column.addEventListener('dragover', (event) => {
      if (!event.dataTransfer.types.includes(DRAG_TYPE)) return;
      event.preventDefault();
      column.classList.add('over');
    });
    column.addEventListener('dragleave', () => column.classList.remove('over'));
    column.addEventListener('drop', (event) => {
      column.classList.remove('over');
      const id = event.dataTransfer.getData(DRAG_TYPE);
      if (!id) return;
      event.preventDefault();
      const card = view.callers.find((each) => each.id === id);
      if (card && card.status !== key) setStatus(view, card, key);
    });
    return column;
  });
  view.boardEl.replaceChildren(...columns);
}
