// The settings cards about who may do what: the admin PIN, the paired computers with their pairing,
// the presenters' permissions, and, on any computer but the studio's, that computer's connection.
import { api, shell } from '../../api.js';
import { t } from '../../i18n.js';
import {
  button,
  card,
  confirmBox,
  h,
  icon,
  modal,
  pill,
  promptBox,
  sw,
  tag,
  toast,
} from '../../ui.js';

/** Each role by the name its screens go by. */
const ROLE_NAMES = {
  studio: 'Studio',
  scheduler: 'Scheduler',
  presenter: 'Presenter',
  producer: 'Producer',
  dj: 'DJ Station',
  recorder: 'Recorder',
  traffic: 'Commercials',
  rundown: 'Rundown',
};

const roleName = (role) =>
  Object.hasOwn(ROLE_NAMES, role) ? t(ROLE_NAMES[role]) : String(role ?? '');

/** The computers that can be paired: the studio names the new computer by `label`. */
const PAIRING = [
  {
    role: 'scheduler',
    button: 'Add a scheduler computer',
    label: 'Scheduler computer',
    app: 'Solvane Scheduler',
    icon: 'plus',
    kind: 'primary sm',
  },
  {
    role: 'presenter',
    button: 'Add a presenter touchscreen',
    label: 'Presenter touchscreen',
    app: 'Solvane Presenter',
    icon: 'touch',
  },
  {
    role: 'dj',
    button: 'Add a DJ station',
    label: 'DJ station',
    app: 'Solvane DJ Station',
    icon: 'disc',
  },
  {
    role: 'recorder',
    button: 'Add a recorder',
    label: 'Recorder',
    app: 'Solvane Recorder',
    icon: 'rec',
  },
  {
    role: 'traffic',
    button: 'Add a commercials (sales) computer',
    label: 'Commercials (sales) computer',
    app: 'Solvane Commercials',
    icon: 'ad',
  },
  {
    role: 'producer',
    button: 'Add a producer computer',
    label: 'Producer computer',
    app: 'Solvane Producer',
    icon: 'ear',
  },
];

const title = (iconName, text) => [icon(iconName), text];
const lead = (text) => h('p', { class: 'small muted' }, text);
const tiny = (text) => h('p', { class: 'tiny dim' }, text);

export function securityCard({ app, render }, { hasPin }) {
  const setPin = async () => {
    if (hasPin && !(await app.requireAdmin())) return;
    const heading = hasPin ? t('Change admin PIN') : t('Set admin PIN');
    const pin = await promptBox(heading, t('4–12 digits'), '', 'password');
    if (!pin) return;
    const again = await promptBox(t('Confirm PIN'), t('Type the PIN again'), '', 'password');
    if (again === null) return;
    if (again !== pin) {
      toast(t('PINs do not match'), 'error');
      return;
    }
    if ((await api.do('security:setPin', { pin }, t('Admin PIN saved'))) === undefined) return;
    app.updateLock();
    render();
  };
  const clearPin = async () => {
    if (!(await app.requireAdmin())) return;
    const sure = await confirmBox(
      t('Remove PIN'),
      t('Anyone at this computer will be able to change streaming keys and settings.'),
      t('Remove PIN'),
    );
    if (!sure) return;
    await api.do('security:clearPin');
    app.updateLock();
    render();
  };
  return card(
    title('lock', t('Security')),
    lead(
      t(
        'The admin PIN protects stream keys, destinations, server settings, restore and adding computers. Presenters can still run the studio.',
      ),
    ),
    h(
      'div',
      { class: 'row wrap' },
      hasPin ? pill('live', t('PIN active')) : pill('connecting', t('No PIN')),
      pill('live', t('Keys encrypted (AES-256, bound to this computer)')),
    ),
    h(
      'div',
      { class: 'row wrap' },
      button(hasPin ? t('Change PIN') : t('Set PIN'), setPin, { icon: 'lock', kind: 'sm' }),
      hasPin && button(t('Remove PIN'), clearPin, { kind: 'ghost sm' }),
    ),
  );
}

const seen = (time) => (time ? new Date(time).toLocaleString() : t('never'));

export function computersCard(view, devices) {
  const { render } = view;
  const remove = async (computer) => {
    const sure = await confirmBox(
      t('Remove computer'),
      t('“{x}” will lose access immediately.', { x: computer.name }),
      t('Remove'),
    );
    if (!sure) return;
    await api.do('security:revoke', { id: computer.id });
    render();
  };
  const rows = devices.map((computer) =>
    h(
      'tr',
      null,
      h('td', null, h('b', null, String(computer.name ?? ''))),
      h('td', null, tag(null, roleName(computer.role))),
      h('td', { class: 'n muted' }, seen(computer.lastSeen)),
      h(
        'td',
        { class: 'end' },
        button(t('Remove'), () => remove(computer), { kind: 'ghost sm' }),
      ),
    ),
  );
  return card(
    title('touch', t('Connected computers')),
    lead(
      t(
        'Install “Kestrava Solvane” on another computer on the same network (or open the studio address in a browser on a tablet), then pair it with a one-time code.',
      ),
    ),
    h(
      'div',
      { class: 'pair-buttons' },
      PAIRING.map((kind) =>
        button(t(kind.button), () => pair(view, kind), {
          icon: kind.icon,
          kind: kind.kind ?? 'sm',
        }),
      ),
    ),
    rows.length
      ? h('table', { class: 'table computers' }, h('tbody', null, rows))
      : tiny(t('No other computers yet.')),
  );
}

async function pair({ app, render }, kind) {
  if (!(await app.requireAdmin())) return;
  const reply = await api.do('security:pairCode', { role: kind.role, label: t(kind.label) });
  if (!reply) return;
  const addresses = reply.addresses?.length ? reply.addresses : [location.hostname];
  const at = (address) => `${address}:${reply.port}`;
  const step = (...parts) => h('li', null, parts);
  const body = h(
    'div',
    { class: 'col pairing' },
    h(
      'ol',
      { class: 'pair-steps' },
      step(
        t(
          'On the other computer, open “{x}” (installed with Kestrava Solvane) and enter the studio address',
          { x: kind.app },
        ),
        ' ',
        h('b', { class: 'selectable' }, addresses.map(at).join('  ·  ')),
      ),
      step(
        t('Or, on a tablet or any computer, open a browser at'),
        ' ',
        h('b', { class: 'selectable' }, `http://${at(addresses[0])}/pair`),
      ),
      step(t('Enter this pairing code (valid for 10 minutes):')),
    ),
    h(
      'div',
      { class: 'pairbox selectable', role: 'group', 'aria-label': t('Pairing code') },
      String(reply.code),
    ),
    tiny(t('The code works once. The computer stays connected until you remove it here.')),
  );
  modal({
    title: t(kind.button),
    body,
    actions: [{ label: t('Done'), kind: 'primary' }],
    onClose: render,
  });
}

export function permissionsCard({ app }) {
  const box = h('div', { class: 'col perms' }, h('p', { class: 'small dim' }, t('Loading…')));
  api.call('permissions:get').then(
    ({ presenter, list }) => drawPermissions(app, box, presenter ?? {}, list ?? []),
    ({ message }) => box.replaceChildren(h('p', { class: 'small fault' }, message)),
  );
  return card(
    title('touch', t('Presenter permissions')),
    lead(
      t(
        'Decide what presenters can do from the presenter screen. Everything else stays with the studio computer.',
      ),
    ),
    box,
  );
}

function drawPermissions(app, box, presenter, list) {
  const values = Object.fromEntries(
    list.map(({ key, default: fallback }) => [
      key,
      typeof presenter[key] === 'boolean' ? presenter[key] : Boolean(fallback),
    ]),
  );
  // A refused change puts the switch back, so it never shows what the studio did not take.
  const toggle = ({ key, label }) => {
    const save = async (on) => {
      const sent = { ...values, [key]: on };
      const stored = await api.do('permissions:save', { presenter: sent }, t('Saved'));
      if (!stored) {
        control.querySelector('input').checked = values[key];
        return;
      }
      Object.assign(values, stored);
      app.state.settings.permissions = { presenter: stored };
    };
    const control = sw(values[key], save, t(String(label)));
    return control;
  };
  box.replaceChildren(...list.map(toggle));
}

export function thisComputerCard({ app }) {
  const { name, role } = app.state;
  const leave = window.__remoteApp
    ? button(t('Connect to a different studio'), () => shell.send('disconnect'), { kind: 'sm' })
    : h('a', { class: 'btn ghost sm', href: '/auth/logout' }, t('Sign out'));
  return card(
    title('touch', t('This computer')),
    h(
      'p',
      { class: 'row wrap' },
      t('Connected to the studio as'),
      h('b', null, String(name ?? '')),
      ' · ',
      tag(null, roleName(role ?? app.role)),
    ),
    h('p', null, `${t('Studio address')}: `, h('b', { class: 'selectable' }, location.host)),
    h('div', null, leave),
  );
}
