// One phone line's card on the desk: gateway light, name, levels, timer, state, caller, buttons.
import { t } from '../i18n.js';
import { button, classes, h, iconButton, tag } from '../ui.js';

const STATE_TEXTS = { ringing: 'RINGING', calling: 'CALLING…', alerting: 'RINGING THEM…' };
const MODE_TEXTS = { talk: 'SCREENING', hold: 'ON HOLD', ready: 'READY', air: 'ON AIR' };
const BUSY_WITH_TIMER = ['up', 'ringing', 'calling', 'alerting'];

/** The modes of a call that is up, in their order: [mode, label, tooltip]. */
const MODES = [
  ['talk', () => t('Talk'), () => t('Screen: talk to the caller off air')],
  ['hold', () => `♪ ${t('Hold')}`, () => t('Hold: the caller hears the hold music')],
  [
    'ready',
    () => t('Ready'),
    () => t('Ready: the caller hears the programme and waits for the host'),
  ],
  ['air', () => t('ON AIR'), () => t('Put the caller on air')],
];

export const callerOf = ({ callerName, number }) => callerName || number || t('Hidden number');

export function stateText({ state, mode }) {
  if (state === 'up') return t(MODE_TEXTS[mode] ?? 'SCREENING');
  return t(STATE_TEXTS[state] ?? 'FREE');
}

/** The fill of a level bar, 0 to 1, for a level of 0 to 1. */
export const levelFill = (level) => Math.min(1, Math.sqrt(Math.max(0, Number(level) || 0)) * 1.4);

/**
 * Builds the card. `desk` gives `options`, `headsetLine`, `act(line, act)`, `pick(status)` and
 * `dialOn(line)`; the card keeps its meter bars and timer in `bars` and `timer`.
 */
export function lineCard(desk, status) {
  const { compact, pickup, dialpad } = desk.options;
  const { line, state, mode } = status;
  const up = state === 'up';
  const gateway = status.connected
    ? t('Gateway connected{x}', { x: status.gatewayIp ? ` (${status.gatewayIp})` : '' })
    : t('Gateway not connected — check it is switched on');
  const bars = { rx: h('i', { class: 'rx' }), tx: h('i', { class: 'tx' }) };
  const timer = BUSY_WITH_TIMER.includes(state) ? h('span', { class: 'phl-time num' }) : null;
  const element = h(
    'div',
    { class: classes('phl', `st-${state}`, up && `m-${mode}`), 'data-line': line },
    h(
      'div',
      { class: 'phl-h' },
      h('span', { class: classes('phl-gw', status.connected && 'ok'), title: gateway }),
      h('b', { class: 'phl-name ell' }, status.name),
      up && h('span', { class: 'phl-lv', title: t('Caller · to caller') }, bars.rx, bars.tx),
      timer,
      h('span', { class: 'phl-badge' }, stateText(status)),
    ),
    who(status, compact),
    h('div', { class: 'phl-btns' }, buttons(desk, status, { compact, pickup, dialpad })),
  );
  return Object.assign(element, { bars, timer, since: status.since });
}

function who(status, compact) {
  if (status.state !== 'idle') {
    const both = status.callerName && status.number;
    return h(
      'div',
      { class: 'phl-who' },
      h('b', { class: 'ell' }, callerOf(status)),
      both && h('span', { class: 'dim num ell' }, status.number),
      tag(null, status.dir === 'out' ? t('Outgoing') : t('Incoming')),
    );
  }
  if (compact) return null;
  const last = status.last ? t('Last call: {x}', { x: t(status.last) }) : t('Free line');
  return h(
    'div',
    { class: 'phl-who idle' },
    h('span', { class: 'ell dim' }, last),
    status.missed > 0 && tag('warn', t('{n} missed', { n: status.missed })),
  );
}

function buttons(desk, status, { compact, pickup, dialpad }) {
  const { line, state, mode } = status;
  const act = (name) => () => desk.act(line, name);
  const labelled = (label, iconName, name, kind) =>
    compact
      ? iconButton(iconName, label, act(name), { kind: `sm ${kind}` })
      : button(label, act(name), { kind: `sm ${kind}`, icon: iconName });
  const onHeadset = pickup && desk.headsetLine === line;
  const putDown =
    onHeadset &&
    button(t('Put down'), () => desk.pick(status), {
      kind: 'sm on',
      icon: 'ear',
      title: t('Hear the caller and talk to them in your headset (never on air)'),
    });
  if (state === 'ringing') {
    return [
      button(t('Answer'), act('answer'), { kind: 'sm ok', icon: 'phone' }),
      labelled(t('Reject'), 'x', 'reject', 'danger'),
      putDown,
    ];
  }
  if (state === 'calling' || state === 'alerting') {
    return [button(t('Cancel'), act('hangup'), { kind: 'sm', icon: 'x' }), putDown];
  }
  if (state === 'up') {
    const modes = MODES.filter(([name]) => !(compact && name === 'talk')).map(
      ([name, label, title]) =>
        button(label(), act(name), { kind: classes('sm', name === mode && 'on'), title: title() }),
    );
    const pick =
      pickup &&
      (putDown ||
        button(t('Pick up'), () => desk.pick(status), {
          kind: 'sm',
          icon: 'ear',
          title: t('Hear the caller and talk to them in your headset (never on air)'),
        }));
    return [
      h('div', { class: 'phl-modes' }, modes),
      h('span', { class: 'grow' }),
      pick,
      labelled(t('Hang up'), 'hangup', 'hangup', 'danger'),
    ];
  }
  return [
    !compact &&
      dialpad &&
      button(t('Dial on this line'), () => desk.dialOn(line), { kind: 'sm ghost', icon: 'phone' }),
    putDown,
  ];
}

/** Sets the level bars of a card that is already built. */
export function paintLevels(element, { rx, tx }) {
  element.bars.rx.style.setProperty('--v', levelFill(rx).toFixed(3));
  element.bars.tx.style.setProperty('--v', levelFill(tx).toFixed(3));
}
