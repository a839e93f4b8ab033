// The studio's card for the phone lines: the gateway's accounts, the hold music and the ports.
// The switch, "Add a line" and removing a line save at once; the other fields wait for the button.
import { api } from '../api.js';
import { statusLine } from '../app/strip-status.js';
import { t } from '../i18n.js';
import {
  button,
  card,
  field,
  grid3,
  h,
  iconButton,
  note,
  numberInput,
  sel,
  sw,
  table,
  textInput,
  toast,
} from '../ui.js';

const MAX_LINES = 4;

/** A line's status as the studio runs it: the card follows the snapshots, never waits for a redraw. */
function statusText(phones, cfgLine, index) {
  if (!phones?.enabled) return t('Phone lines off');
  const status = phones.lines?.[index];
  if (status?.registered) return t('Connected ({x})', { x: status.gatewayIp ?? '' });
  return cfgLine.gateway ? t('Fixed address') : t('Waiting for the gateway');
}

function holdChoices(app) {
  const tracks = (app.state.library?.tracks ?? [])
    .filter(({ missing }) => !missing)
    .sort((a, b) => String(a.title ?? '').localeCompare(String(b.title ?? '')));
  return [
    ['', t('Built-in calm melody')],
    ...tracks.map(({ id, title, artist }) => [id, artist ? `${title} — ${artist}` : title]),
  ];
}

export async function phoneSettingsCard(app, redraw) {
  let answer;
  try {
    answer = await api.call('phone:settings');
  } catch {
    return card(null, note(t('Only the studio computer can change phone settings.')));
  }
  const { cfg, passwordSet = [], addresses = [] } = answer;
  cfg.lines ??= [];
  // Typed passwords by row; an empty one keeps what the studio holds for that line.
  const passwords = cfg.lines.map(() => '');
  const kept = [...passwordSet];

  const save = async () => {
    if ((await api.do('phone:save', { cfg, passwords })) === undefined) return;
    toast(t('Phone settings saved'), 'ok');
    redraw();
  };
  const set = (target, key) => (value) => (target[key] = value);

  const row = (line, i) => [
    textInput(line.name, set(line, 'name'), { maxlength: 24, 'aria-label': t('Line name') }),
    textInput(line.user, set(line, 'user'), { maxlength: 32, 'aria-label': t('Account') }),
    h('input', {
      type: 'password',
      autocomplete: 'new-password',
      'aria-label': t('Password'),
      placeholder: kept[i] ? t('•••••• (kept)') : t('at least 8 characters'),
      oninput: ({ target }) => (passwords[i] = target.value),
    }),
    textInput(line.gateway, set(line, 'gateway'), {
      placeholder: t('optional'),
      'aria-label': t('Gateway address'),
    }),
    textInput(line.prefix, set(line, 'prefix'), { 'aria-label': t('Dial prefix'), class: 'short' }),
    statusLine(app, ({ phones }) => ({ kind: 'small ell', text: statusText(phones, line, i) })),
    cfg.lines.length > 1
      ? iconButton('trash', t('Remove line'), () => {
          cfg.lines.splice(i, 1);
          passwords.splice(i, 1);
          kept.splice(i, 1);
          save();
        })
      : '',
  ];

  const addLine = () => {
    const n = cfg.lines.length + 1;
    // Named as the studio names its own lines, whatever the language of this screen.
    cfg.lines.push({ name: `Line ${n}`, user: `line${n}`, gateway: '', prefix: '' });
    passwords.push('');
    save();
  };

  return card(
    null,
    note(
      t(
        'Connect a GSM gateway (a box that takes SIM cards) to the studio network. In the gateway’s SIP settings enter this computer as the SIP server: {ip}, port {p}. Give each SIM line the account name and password below.',
        { ip: addresses.length ? addresses.join(', ') : '—', p: cfg.port },
      ),
    ),
    sw(
      cfg.enabled,
      (on) => {
        cfg.enabled = on;
        save();
      },
      t('Phone lines on'),
    ),
    h(
      'div',
      { class: 'phset-lines' },
      table(
        [
          t('Line name'),
          t('Account'),
          t('Password'),
          t('Gateway address'),
          t('Dial prefix'),
          t('Status'),
          '',
        ],
        cfg.lines.map(row),
      ),
    ),
    h(
      'div',
      { class: 'row wrap' },
      cfg.lines.length < MAX_LINES &&
        button(t('Add a line'), addLine, { kind: 'sm ghost', icon: 'plus' }),
      h(
        'span',
        { class: 'small dim grow' },
        t(
          '“Gateway address” is only for gateways that don’t log in (trunk mode): type its IP. Leave it empty when the gateway logs in with the account and password.',
        ),
      ),
    ),
    grid3(
      field(
        t('Hold music'),
        sel(cfg.holdTrack ?? '', holdChoices(app), set(cfg, 'holdTrack')),
        t('Callers on hold hear this. Add your own song to the library first.'),
      ),
      field(
        t('Callers waiting for the host hear'),
        sel(
          cfg.waitingHears,
          [
            ['program', t('The live programme')],
            ['hold', t('The hold music')],
          ],
          set(cfg, 'waitingHears'),
        ),
      ),
      field(
        t('Ring time for outgoing calls (s)'),
        numberInput(cfg.ringSeconds, set(cfg, 'ringSeconds'), { min: 20, max: 300 }),
      ),
      field(t('SIP port'), numberInput(cfg.port, set(cfg, 'port'), { min: 1024, max: 65535 })),
      field(
        t('Audio ports start at'),
        numberInput(cfg.rtpBase, set(cfg, 'rtpBase'), { min: 10000, max: 60000, step: 2 }),
      ),
      field(
        t('Other allowed gateway addresses'),
        textInput(cfg.allow, set(cfg, 'allow'), { placeholder: '192.168.1.60' }),
        t('Calls from any other address are ignored.'),
      ),
    ),
    h('div', null, button(t('Save phone settings'), save, { kind: 'primary', icon: 'save' })),
  );
}
