// The built-in listener server tab: its settings and mounts at the left, the addresses to give
// out at the right. The addresses come from the stored settings, so they change only on saving.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { button, classes, fill, h, iconButton, pill, sel, sw, toast } from '../../ui.js';
import { head } from './destinations.js';
import { copyRow, freshBoot, numberField, secretInput, switchField, textField } from './parts.js';

const MOUNT_CODECS = [
  ['mp3', 'MP3'],
  ['aac', 'AAC'],
  ['opus', 'Opus'],
  ['vorbis', 'Vorbis'],
];
const MOUNT_BITRATES = [32, 48, 64, 96, 128, 192, 256, 320];
const HLS_BITRATES = [48, 64, 96, 128, 192];
const DEFAULT_PORT = 8000;

/** Where listeners reach the server: the public address when one is set, else the LAN one. */
function baseAddress(server, addresses, pageHost = location.hostname) {
  const publicHost = String(server?.publicHost ?? '').trim();
  if (publicHost) {
    return publicHost.startsWith('http') ? publicHost.replace(/\/$/, '') : `http://${publicHost}`;
  }
  return `http://${addresses?.[0] || pageHost}:${server?.port ?? DEFAULT_PORT}`;
}

export async function serverTab(view, root) {
  const { app } = view;
  if (!(await freshBoot(app))) return false;
  const cfg = structuredClone(app.state.server);
  cfg.mounts = Array.isArray(cfg.mounts) ? cfg.mounts : [];
  cfg.hls = { enabled: true, ...cfg.hls };
  cfg.returnFeed = { ...cfg.returnFeed };
  let returnKey = '';
  const figures = app.s?.server ?? {};
  const hlsState = figures.hls || 'off';

  const mountRows = h('div', { class: 'col mounts' });
  const drawMounts = () =>
    fill(
      mountRows,
      cfg.mounts.map((mount, i) => {
        const path = h('input', { type: 'text', value: mount.path ?? '', class: 'mpath' });
        path.addEventListener('input', () => (mount.path = path.value));
        const live = (figures.mounts ?? []).find((each) => each.path === mount.path);
        return h(
          'div',
          { class: 'row mountrow' },
          path,
          sel(mount.codec, MOUNT_CODECS, (value) => (mount.codec = value)),
          sel(
            mount.bitrate,
            MOUNT_BITRATES.map((rate) => [rate, `${rate} kb/s`]),
            (value) => (mount.bitrate = Number(value)),
          ),
          h(
            'span',
            { class: 'small muted grow' },
            live ? `${live.listeners ?? 0} ${t('listening')}` : '',
          ),
          iconButton('trash', t('Remove'), () => {
            cfg.mounts.splice(i, 1);
            drawMounts();
          }),
        );
      }),
    );
  drawMounts();
  const addMount = () => {
    const count = cfg.mounts.length + 1;
    cfg.mounts.push({ path: `live${count}.mp3`, codec: 'mp3', bitrate: 64 });
    drawMounts();
  };

  const save = async () => {
    const params = { cfg, ...(returnKey && { returnKey }) };
    const reply = await api.do('server:save', params, t('Server settings saved'));
    if (reply?.restartRequired) toast(t('Restart Solvane to use the new port'), 'warn');
    view.draw();
  };

  const left = h(
    'div',
    { class: 'card srvcard' },
    h(
      'div',
      { class: 'row' },
      h('h3', { class: 'grow' }, t('Server')),
      pill('live', `${figures.listeners ?? 0} ${t('listening')}`),
      pill(classes(hlsState === 'live' && 'live'), `HLS ${t(hlsState)}`),
    ),
    switchField(t('Built-in server on'), cfg, 'enabled'),
    h(
      'div',
      { class: 'grid2' },
      numberField(t('Port'), cfg, 'port', {
        min: 1,
        max: 65535,
        hint: t('Restart Solvane after changing the port'),
      }),
      numberField(t('Maximum listeners'), cfg, 'maxListeners', { min: 1, max: 100000 }),
    ),
    textField(t('Public address'), cfg, 'publicHost', {
      placeholder: 'radio.example.com · 203.0.113.7:8000',
      hint: t(
        'How listeners reach this computer from the internet (domain, Cloudflare tunnel or public IP with port forwarding)',
      ),
    }),
    h(
      'div',
      { class: 'grid2' },
      textField(t('Genre'), cfg, 'genre'),
      textField(t('Description'), cfg, 'description'),
    ),
    switchField(
      t('Allow other computers and the internet to connect (off = this computer only)'),
      cfg,
      'lan',
    ),
    h('div', { class: 'mlabel' }, t('Streams (mount points)')),
    mountRows,
    button(t('Add stream'), addMount, { kind: 'sm ghost', icon: 'plus' }),
    h('div', { class: 'mlabel' }, t('HLS for mobile apps and web players')),
    h(
      'div',
      { class: 'row wrap gap16' },
      switchField(t('HLS on'), cfg.hls, 'enabled'),
      sel(
        cfg.hls.bitrate ?? 96,
        HLS_BITRATES.map((rate) => [rate, `AAC ${rate} kb/s`]),
        (value) => (cfg.hls.bitrate = Number(value)),
        { 'aria-label': t('Bitrate') },
      ),
    ),
    h('div', { class: 'mlabel' }, t('Return feed for remote reporters')),
    h(
      'div',
      { class: 'row wrap gap16' },
      sw(cfg.returnFeed.enabled, (on) => (cfg.returnFeed.enabled = on), t('Return feed on')),
      secretInput(
        app.state.returnKeySet ? t('Key saved — type to change') : t('Set a key (6+ characters)'),
        (value) => (returnKey = value),
      ),
    ),
    h(
      'div',
      { class: 'row' },
      button(t('Save & restart encoders'), save, { kind: 'primary', icon: 'save' }),
    ),
  );

  const stored = app.state.server;
  const base = baseAddress(stored, app.state.addresses);
  const right = h(
    'div',
    { class: 'card srvcard' },
    h('h3', null, t('Addresses for listeners, website and app')),
    h(
      'p',
      { class: 'small muted' },
      t(
        'Give these to your web designer or app developer. On the studio network use the local address; from the internet use your public address.',
      ),
    ),
    copyRow(t('Listen page'), `${base}/listen`),
    (stored.mounts ?? []).map((mount) =>
      copyRow(
        `${String(mount.codec ?? '').toUpperCase()} ${mount.bitrate ?? ''} kb/s`,
        `${base}/${mount.path ?? ''}`,
      ),
    ),
    stored.hls?.enabled !== false &&
      copyRow(t('HLS (iPhone, Android, web players)'), `${base}/hls/live.m3u8`),
    copyRow(t('Now playing (JSON)'), `${base}/api/public/nowplaying`),
    copyRow(t('Recently played (JSON)'), `${base}/api/public/history`),
    stored.returnFeed?.enabled &&
      copyRow(t('Return feed (reporters)'), `${base}/return.mp3?key=YOUR-KEY`),
  );

  fill(
    root,
    head(
      t(
        'Solvane has its own streaming server: listeners, your website and your mobile app can connect straight to the studio — no Icecast or paid service needed.',
      ),
    ),
    h('div', { class: 'srvgrid' }, left, right),
  );
  return true;
}
