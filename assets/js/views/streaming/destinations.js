// The destinations tab: the go-live box and one card per streaming or recording destination,
// which follows the studio's snapshots.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  classes,
  empty,
  fill,
  fmt,
  h,
  icon,
  iconButton,
  modal,
  pill,
  setText,
} from '../../ui.js';
import { goLive, stopLive } from '../studio/outputs-panel.js';
import { destinationDialog } from './destination-form.js';
import { badge, emptyCard } from './parts.js';

const KB = 1024;
const PLATFORM_GROUPS = [
  [
    'Video platforms (RTMP)',
    [
      'youtube',
      'facebook',
      'tiktok',
      'instagram',
      'twitch',
      'kick',
      'x',
      'linkedin',
      'restream',
      'rtmp',
    ],
  ],
  ['Radio servers', ['azuracast', 'icecast', 'shoutcast']],
  ['Contribution links', ['srt', 'udp']],
  ['Recording', ['record']],
];
const BITRATE_NAMED = new Set(['mp3', 'aac', 'opus']);

const inGoLive = (item) => item.enabled && item.type !== 'record';

/** What a card says of its destination, in one line. */
export function describe(item) {
  const audio = item.audio ?? {};
  const codec = String(audio.codec ?? '').toUpperCase();
  const quality = `${codec} ${audio.bitrate ?? ''}k`;
  const video = item.video ?? {};
  switch (item.type) {
    case 'rtmp':
      return [
        item.server || t('(server not set)'),
        `${video.width}×${video.height} ${video.fps} fps`,
        `AAC ${audio.bitrate ?? ''}k`,
        item.secretSet
          ? `${t('key')} ${item.secretHint ?? ''}`.trim()
          : `${t('key')} ${t('NOT SET')}`,
      ];
    case 'icecast':
      return [
        `${item.tls ? 'https' : 'http'}://${item.host ?? ''}:${item.port ?? ''}${item.mount ?? ''}`,
        quality,
        `${t('password')} ${item.secretSet ? t('set') : t('NOT SET')}`,
      ];
    case 'srt':
      return [
        `srt://${item.host || '0.0.0.0'}:${item.port ?? ''} (${item.srtMode ?? 'caller'})`,
        `${item.latencyMs ?? ''} ms`,
        quality,
        item.secretSet && t('encrypted'),
      ];
    case 'udp':
      return [
        `${item.rtp ? 'rtp' : 'udp'}://${item.host ?? ''}:${item.port ?? ''}`,
        `MPEG-TS ${quality}`,
      ];
    case 'record':
      return [
        item.record?.folder || t('(folder not set)'),
        BITRATE_NAMED.has(audio.codec) ? quality : codec,
        t('new file every {n} min', { n: item.record?.splitMinutes ?? '' }),
      ];
    default:
      return [];
  }
}

export async function destinationsTab(view, root) {
  const { app } = view;
  let listing;
  try {
    listing = await api.call('outputs:list');
  } catch {
    return false;
  }
  app.state.outputs = listing;
  app.updateStreamSum();
  const items = listing?.items ?? [];
  const redraw = () => view.draw();
  const add = () => platformChooser(app, listing, redraw);
  const addButton = () => button(t('Add destination'), add, { kind: 'primary', icon: 'plus' });

  view.golive = {
    title: h('b', { class: 'golive-t' }),
    count: h('span', { class: 'small muted' }),
  };
  const goLiveBox = (view.golive.box = h(
    'div',
    { class: 'golive' },
    icon('live', 'golive-ico'),
    h('div', { class: 'col grow' }, view.golive.title, view.golive.count),
    button(t('Go live all'), () => goLive(app), { kind: 'go', icon: 'live' }),
    button(t('End all'), () => stopLive(), { kind: 'danger', icon: 'stop' }),
  ));
  view.cards = new Map(items.map((item) => [item.id, destinationCard(app, listing, item, redraw)]));
  fill(
    root,
    head(
      t(
        'Send the same processed on-air sound to every platform at once. Each destination runs on its own and reconnects by itself if its connection drops. Keys and passwords are encrypted on this computer and never shown again.',
      ),
      addButton(),
    ),
    goLiveBox,
    h(
      'div',
      { class: 'cards outcards' },
      items.length === 0
        ? emptyCard(
            t('No destinations yet'),
            t(
              'Add YouTube, Facebook, TikTok, Twitch, Restream, your Icecast / AzuraCast server, SRT links or a 24/7 logger recorder.',
            ),
            addButton(),
          )
        : [...view.cards.values()].map(({ root: card }) => card),
    ),
  );
  return true;
}

/** The heading every tab carries, with its own lead text. */
export function head(lead, ...actions) {
  return h(
    'div',
    { class: 'page-h' },
    h('div', { class: 'grow' }, h('h1', null, t('Streaming & recording')), h('p', null, lead)),
    h('div', { class: 'row wrap' }, actions),
  );
}

export function updateDestinations(view) {
  const { app } = view;
  const items = app.state.outputs?.items ?? [];
  const statuses = app.s?.outputs ?? {};
  const live = items.some((item) => item.type !== 'record' && statuses[item.id]?.want);
  if (view.golive) {
    setText(view.golive.title, live ? t('You are live') : t('Ready to go live'));
    view.golive.box.classList.toggle('live', live);
    setText(
      view.golive.count,
      plural(
        items.filter(inGoLive).length,
        '{n} destination included in “Go live all”',
        '{n} destinations included in “Go live all”',
      ),
    );
  }
  for (const [id, card] of view.cards ?? []) card.update(statuses[id]);
}

function destinationCard(app, listing, item, redraw) {
  const state = h('span');
  const stats = h('div', { class: 'outstats' });
  const error = h('div', { class: 'outerr small' });
  const toggle = h('button', { type: 'button', class: 'btn sm' });
  const chips = [
    inGoLive(item) &&
      h('span', { class: 'chip', title: t('Included in Go live all') }, t('Go-live group')),
    item.autoStart && h('span', { class: 'chip' }, t('Auto-start')),
    item.source === 'return' && h('span', { class: 'chip on' }, t('Return feed')),
  ];
  const root = h(
    'div',
    { class: 'card outcard' },
    h(
      'div',
      { class: 'row' },
      badge(item.platform),
      h('h3', { class: 'ell grow' }, item.name ?? ''),
      state,
    ),
    chips.some(Boolean) && h('div', { class: 'chips' }, chips),
    h('div', { class: 'small muted outdesc' }, describe(item).filter(Boolean).join(' · ')),
    stats,
    error,
    h(
      'div',
      { class: 'row' },
      toggle,
      button(t('Log'), () => showLog(item), { kind: 'sm ghost', icon: 'list' }),
      h('span', { class: 'grow' }),
      iconButton('edit', t('Edit'), () => destinationDialog(app, listing, item, redraw)),
    ),
  );
  let wanted = null;

  function update(status) {
    const want = Boolean(status?.want);
    const shown = want ? status.state || 'off' : 'off';
    fill(state, pill(shown, t(shown)));
    fill(stats, want ? statistics(status) : []);
    const failed = want ? status.state !== 'live' : status?.state === 'error';
    setText(error, failed ? (status?.lastError ?? '') : '');
    if (wanted === want) return;
    wanted = want;
    toggle.className = classes('btn sm', want ? 'danger' : 'go');
    let label = t('Start');
    if (want) label = t('Stop');
    else if (item.type === 'record') label = t('Record');
    fill(toggle, icon(want ? 'stop' : 'play'), label);
    toggle.onclick = () => api.do(want ? 'outputs:stop' : 'outputs:start', { id: item.id });
  }
  return { root, update };
}

function statistics(status) {
  const stat = (label, value) =>
    h('span', { class: 'stat' }, h('span', { class: 'muted' }, label), h('b', null, value));
  const kbps = Math.round(status.kbps ?? 0);
  const since = status.liveSince ? fmt((Date.now() - status.liveSince) / 1000) : '—';
  const dropped = Math.round((status.dropped ?? 0) / KB);
  return [
    stat(t('Bitrate'), kbps ? `${kbps} kb/s` : '—'),
    stat(t('Uptime'), since),
    stat(t('Reconnects'), String(status.retries ?? 0)),
    dropped > 0 && stat(t('Dropped'), `${dropped} KB`),
    status.overlay === false && h('span', { class: 'chip' }, t('Plain video card')),
  ];
}

async function showLog(item) {
  let lines;
  try {
    lines = await api.call('outputs:log', { id: item.id });
  } catch {
    lines = [];
  }
  const list = Array.isArray(lines) ? lines : [];
  modal({
    title: `${item.name ?? ''} — ${t('connection log')}`,
    wide: true,
    body:
      list.length === 0
        ? empty(t('No messages yet.'))
        : h('pre', { class: 'logpre' }, list.join('\n')),
  });
}

function platformChooser(app, listing, redraw) {
  const platforms = listing?.platforms ?? {};
  const choose = (key) => {
    dialog.close();
    const preset = platforms[key] ?? {};
    destinationDialog(
      app,
      listing,
      {
        platform: key,
        name: preset.label ?? key,
        server: preset.server ?? '',
        port: preset.port,
        mount: preset.mount,
        user: preset.user,
      },
      redraw,
    );
  };
  const group = ([title, keys]) =>
    h(
      'div',
      { class: 'col' },
      h('div', { class: 'mlabel' }, t(title)),
      h(
        'div',
        { class: 'platforms' },
        keys.map((key) =>
          h(
            'button',
            { type: 'button', class: 'plat', onclick: () => choose(key) },
            badge(key),
            h('span', { class: 'plat-name' }, platforms[key]?.label ?? key),
          ),
        ),
      ),
    );
  const dialog = modal({
    title: t('Add a destination'),
    wide: true,
    body: h('div', { class: 'col' }, PLATFORM_GROUPS.map(group)),
  });
}
