// The remote contributor lines tab: one card per line with its state, the reporter's set-up, and
// the dialog that makes or edits a line.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { button, classes, fill, h, icon, iconButton, modal, pill, setText } from '../../ui.js';
import { head } from './destinations.js';
import {
  editorDialog,
  emptyCard,
  freshBoot,
  numberField,
  secretInput,
  selectField,
  switchField,
  textField,
} from './parts.js';

const SRT_PORT = 9000;
const RTMP_PORT = 1935;
/** The studio's own default, used until the line is saved. */
const DEFAULT_STREAM_KEY = 'in';
const QUIET_ERRORS = /timed out|connection/i;

const studioAddress = (app) => app.state.addresses?.[0] || 'STUDIO-IP';

/**
 * The host part of the public address: without scheme, path or port, so that
 * "https://radio.example/live" gives "radio.example".
 */
function publicHostOf(publicHost) {
  const text = String(publicHost ?? '')
    .trim()
    .replace(/^[a-z][a-z0-9+.-]*:\/\//i, '')
    .split(/[/?#]/)[0];
  const host = text.startsWith('[') ? text.slice(0, text.indexOf(']') + 1) : text.split(':')[0];
  return host || 'YOUR-PUBLIC-IP';
}

function lineAddress(line, address) {
  if (line.kind === 'url') return line.url ?? '';
  if (line.kind === 'rtmp') return `rtmp://${address}:${line.port}/live/${line.streamKey ?? ''}`;
  return `srt://${address}:${line.port}`;
}

export async function remotesTab(view, root) {
  const { app } = view;
  if (!(await freshBoot(app))) return false;
  const lines = app.state.remotes;
  const redraw = () => view.draw();
  const add = () => lineDialog(app, { name: `Remote ${lines.length + 1}` }, redraw);
  const addButton = () => button(t('Add remote input'), add, { kind: 'primary', icon: 'plus' });
  view.remoteCards = new Map(lines.map((line) => [line.id, lineCard(app, line, redraw)]));
  fill(
    root,
    head(
      t(
        'Bring live audio from outside the studio — a live broadcast from Kumasi, a church, a stadium or a reporter’s phone — straight onto its own mixer channel.',
      ),
      addButton(),
    ),
    h(
      'div',
      { class: 'cards outcards' },
      lines.length === 0
        ? emptyCard(
            t('No remote inputs yet'),
            t(
              'Add one for each place you broadcast from. The reporter sends audio over SRT (recommended), RTMP or a stream URL.',
            ),
            addButton(),
          )
        : [...view.remoteCards.values()].map(({ root: card }) => card),
    ),
  );
  return true;
}

export function updateRemotes(view) {
  const statuses = view.app.s?.remotes ?? {};
  for (const [id, card] of view.remoteCards ?? []) card.update(statuses[id]);
}

function lineCard(app, line, redraw) {
  const state = h('span');
  const error = h('div', { class: 'outerr small' });
  const toggle = h('button', { type: 'button', class: 'btn sm' });
  const kind = String(line.kind ?? 'srt').toUpperCase();
  const parts = [kind, lineAddress(line, studioAddress(app))];
  if (line.kind === 'srt') parts.push(`${line.latencyMs ?? ''} ms`);
  const root = h(
    'div',
    { class: 'card outcard' },
    h(
      'div',
      { class: 'row' },
      h('span', { class: 'pbadge', style: { '--c': '#0f9d8f' } }, icon('remote')),
      h('h3', { class: 'ell grow' }, line.name ?? ''),
      state,
    ),
    h('div', { class: 'small muted outdesc' }, parts.join(' · ')),
    error,
    h(
      'div',
      { class: 'row' },
      toggle,
      button(t('Reporter setup'), () => reporterSetup(app, line), {
        kind: 'sm ghost',
        icon: 'remote',
      }),
      h('span', { class: 'grow' }),
      iconButton('edit', t('Edit'), () => lineDialog(app, line, redraw)),
    ),
  );
  let wanted = null;

  function update(status) {
    const want = Boolean(status?.want);
    const connected = want && Boolean(status.connected);
    let shown = [null, t('off')];
    if (connected) shown = ['live', t('Connected')];
    else if (want) shown = ['connecting', t('Waiting for reporter')];
    fill(state, pill(...shown));
    const lastError = status?.lastError ?? '';
    const worth = want && !connected && lastError && !QUIET_ERRORS.test(lastError);
    setText(error, worth ? lastError : '');
    if (wanted === want) return;
    wanted = want;
    toggle.className = classes('btn sm', want ? 'danger' : 'go');
    fill(toggle, want ? t('Close') : t('Open'));
    toggle.onclick = () => api.do(want ? 'remote:stop' : 'remote:start', { id: line.id });
  }
  return { root, update };
}

function reporterSetup(app, line) {
  const host = publicHostOf(app.state.server?.publicHost);
  const ip = studioAddress(app);
  const port = line.port;
  let steps;
  if (line.kind === 'rtmp') {
    steps = [
      t('Use any RTMP app (Larix Broadcaster, OBS, Streamlabs).'),
      t('Server: {x}', { x: `rtmp://${host}:${port}/live` }),
      t('Stream key: {x}', { x: line.streamKey ?? '' }),
      t('On your router forward TCP port {p} to this studio computer ({ip}).', { p: port, ip }),
    ];
  } else if (line.kind === 'url') {
    steps = [
      t('Solvane pulls the stream from {x}. Any Icecast, HTTP, HLS, SRT or RTMP address works.', {
        x: line.url ?? '',
      }),
    ];
  } else {
    steps = [
      t(
        'On the reporter’s phone install Larix Broadcaster (free, Android and iPhone). On a laptop you can use OBS (free).',
      ),
      t('Add a connection with this address: {x}', { x: `srt://${host}:${port}` }),
      t(
        'Set mode to Caller, latency {n} ms, and the passphrase you saved here (if any). Choose audio only, AAC 96–128 kb/s.',
        { n: line.latencyMs ?? '' },
      ),
      t(
        'On your router forward UDP port {p} to this studio computer ({ip}). Inside the studio network use srt://{ip}:{p}.',
        { p: port, ip },
      ),
      t(
        'Press Open here, then Start on the phone. The remote appears as its own channel in the mixer — open it ON AIR when ready.',
      ),
    ];
  }
  modal({
    title: `${t('Reporter setup')} · ${line.name ?? ''}`,
    wide: true,
    body: h(
      'div',
      { class: 'col' },
      h(
        'ol',
        { class: 'remote-steps' },
        steps.map((step) => h('li', null, step)),
      ),
      h(
        'p',
        { class: 'small muted' },
        t(
          'To let the reporter hear the studio, switch on the return feed in Built-in server and send them the return-feed link.',
        ),
      ),
    ),
  });
}

async function lineDialog(app, line, redraw) {
  if (!(await app.requireAdmin())) return;
  const copy = {
    kind: 'srt',
    port: SRT_PORT,
    latencyMs: 800,
    streamKey: DEFAULT_STREAM_KEY,
    url: '',
    autoStart: false,
    ...structuredClone(line),
  };
  const saved = Boolean(line.id);
  let secret = '';
  const form = h('div', { class: 'col destform' });

  function draw() {
    const kindField = selectField(
      t('Connection type'),
      copy,
      'kind',
      [
        ['srt', t('SRT (recommended)')],
        ['rtmp', t('RTMP')],
        ['url', t('Stream URL (Icecast / HTTP / HLS)')],
      ],
      (kind) => {
        if (kind === 'rtmp' && copy.port === SRT_PORT) copy.port = RTMP_PORT;
        if (kind === 'srt' && copy.port === RTMP_PORT) copy.port = SRT_PORT;
        secret = '';
        draw();
      },
    );
    let connection;
    if (copy.kind === 'url') {
      connection = textField(t('Stream address'), copy, 'url', {
        placeholder: 'https://… or srt://…',
      });
    } else {
      connection = h(
        'div',
        { class: 'grid3' },
        numberField(t('Port'), copy, 'port', { min: 1, max: 65535 }),
        copy.kind === 'srt' &&
          numberField(t('Latency (ms)'), copy, 'latencyMs', {
            min: 20,
            max: 8000,
            hint: t('Higher = safer on bad networks'),
          }),
        copy.kind === 'srt' &&
          h(
            'label',
            { class: 'f' },
            h('span', null, t('Passphrase')),
            secretInput(
              saved ? t('leave empty to keep') : t('10+ characters (recommended)'),
              (value) => (secret = value),
            ),
          ),
        copy.kind === 'rtmp' && textField(t('Stream key'), copy, 'streamKey'),
      );
    }
    fill(
      form,
      h('div', { class: 'grid2' }, textField(t('Name'), copy, 'name'), kindField),
      connection,
      switchField(t('Open automatically when Solvane starts'), copy, 'autoStart'),
    );
  }
  draw();

  editorDialog({
    title: saved ? t('Edit remote input') : t('New remote input'),
    body: form,
    saved,
    confirmTitle: t('Delete remote input'),
    confirmText: t('Delete "{x}" and its mixer channel?', { x: line.name ?? '' }),
    remove: () => api.do('remote:remove', { id: line.id }),
    save: () =>
      api.do('remote:save', { r: copy, ...(secret && { secret }) }, t('Remote input saved')),
    redraw,
  });
}
