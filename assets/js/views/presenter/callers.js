// The presenter's callers panel: the phone lines, and the callers made ready for air.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { PhoneDesk } from '../../phones.js';
import { button, dotted, h, icon, panel, panelHead, tag } from '../../ui.js';

const SHOWN_STATUSES = ['ready', 'solvane'];

const firstPhoneStrip = (app) => app.s.strips?.find(({ role }) => role === 'phone');

async function takeToAir(app, caller) {
  if ((await api.do('callers:save', { caller: { ...caller, status: 'solvane' } })) === undefined)
    return;
  const strip = firstPhoneStrip(app);
  if (strip && !strip.live) api.do('strip:solvane', { id: strip.id, on: true });
}

async function finish(app, caller) {
  if ((await api.do('callers:save', { caller: { ...caller, status: 'done' } })) === undefined)
    return;
  const strip = firstPhoneStrip(app);
  if (strip && caller.status === 'solvane' && strip.live) {
    api.do('strip:set', { id: strip.id, patch: { live: false, pfl: false } });
  }
}

function callerCard(app, caller) {
  const ready = caller.status === 'ready';
  return h(
    'div',
    { class: `p-call ${caller.status}` },
    h(
      'div',
      { class: 'row' },
      h('b', { class: 'grow ell' }, caller.name || t('Caller')),
      caller.line && tag(null, caller.line),
      tag(ready ? 'music' : 'warn', ready ? t('READY') : t('ON AIR')),
    ),
    h('div', { class: 'dim ell' }, dotted(caller.location, caller.topic)),
    caller.notes && h('div', { class: 'small' }, caller.notes),
    h(
      'div',
      { class: 'row' },
      ready && button(t('Take to air'), () => takeToAir(app, caller), { kind: 'sm go' }),
      button(t('Finished'), () => finish(app, caller), { kind: 'sm' }),
    ),
  );
}

export function callersPanel(app) {
  const body = h('div', { class: 'p-callers' });
  const root = panel('p-callpanel', panelHead([icon('phone'), t('Callers')]), body);
  const desk = new PhoneDesk(app, { compact: true, dialpad: false });
  let callers = [];
  let busy = null;

  const lineBusy = () =>
    Boolean(app.s.phones?.enabled && app.s.phones.lines?.some(({ state }) => state !== 'idle'));

  function draw() {
    busy = lineBusy();
    const ready = callers.filter(
      (caller) => SHOWN_STATUSES.includes(caller.status) && caller.by !== 'Phone',
    );
    root.hidden = ready.length === 0 && !busy;
    body.replaceChildren(desk.el, ...ready.map((caller) => callerCard(app, caller)));
  }

  async function load() {
    const list = await api.quiet('callers:list', undefined, []);
    callers = Array.isArray(list) ? list : [];
    draw();
  }

  app.on('callers', (list) => {
    if (Array.isArray(list)) {
      callers = list;
      draw();
    } else load();
  });
  load();

  /** After a snapshot: the panel changes only when a line starts or stops being busy. */
  function render() {
    if (lineBusy() !== busy) draw();
  }

  return { root, render };
}
