// The dialog that makes or edits one destination. It works on a copy; nothing is sent before
// "Save" or "Delete".
import { api, shell } from '../../api.js';
import { t } from '../../i18n.js';
import { button, field, fill, h, sel } from '../../ui.js';
import {
  editorDialog,
  numberField,
  secretInput,
  selectField,
  switchField,
  textField,
} from './parts.js';

const SECRET_LABELS = {
  rtmp: 'Stream key',
  icecast: 'Source password',
  srt: 'Passphrase (optional, 10+ chars)',
};

// Shown as they are: they name the platforms' own menus.
const SECRET_HELP = {
  youtube: 'YouTube Studio › Go live › Stream › Stream key',
  facebook:
    'Live Producer › Streaming software › Stream key (use the server URL shown there if different)',
  twitch: 'Creator Dashboard › Settings › Stream › Primary stream key',
  restream: 'Restream dashboard › Stream settings',
  tiktok: 'TikTok LIVE Center › Server URL + Stream key',
  kick: 'Kick dashboard › Settings › Stream URL + Stream key',
  instagram: 'Instagram Live Producer › Server URL + Stream key',
  x: 'X Media Studio › Producer › Server URL + Stream key',
  linkedin: 'LinkedIn Live › Stream URL + Stream key',
  azuracast: 'AzuraCast › Station › Streamer/DJ or Mount point source password (Icecast mount)',
  icecast: 'icecast.xml › <source-password>',
};

const CODECS = {
  rtmp: [['aac', 'AAC']],
  icecast: [
    ['mp3', 'MP3'],
    ['aac', 'AAC'],
    ['opus', 'Opus (Ogg)'],
    ['vorbis', 'Vorbis (Ogg)'],
    ['flac', 'FLAC (Ogg)'],
  ],
  record: [
    ['mp3', 'MP3'],
    ['aac', 'AAC (m4a)'],
    ['opus', 'Opus'],
    ['flac', 'FLAC'],
    ['wav', 'WAV'],
  ],
  link: [
    ['aac', 'AAC'],
    ['mp3', 'MP3'],
    ['mp2', 'MPEG-1 Layer II (MP2)'],
    ['opus', 'Opus'],
  ],
};
/** What the studio stores for an Icecast destination saved without a port. */
const ICECAST_PORT = 8000;
const AUDIO_BITRATES = [64, 96, 128, 160, 192, 256, 320];
const SIZES = [
  ['1280x720', '1280×720 (HD)'],
  ['1920x1080', '1920×1080 (Full HD)'],
  ['854x480', '854×480 (light)'],
  ['720x1280', '720×1280 (vertical, TikTok)'],
];

/** A copy of the destination with every field the form shows; what it holds already wins. */
function withDefaults(item, type, stationName) {
  const copy = structuredClone(item);
  copy.enabled ??= true;
  copy.autoStart ??= false;
  if (!copy.stationName) copy.stationName = stationName ?? '';
  const mp3 = type === 'icecast' || type === 'record';
  copy.audio = {
    codec: mp3 ? 'mp3' : 'aac',
    bitrate: type === 'record' ? 192 : 128,
    sampleRate: 44100,
    channels: 2,
    ...copy.audio,
  };
  copy.video = {
    mode: 'card',
    width: 1280,
    height: 720,
    fps: 15,
    bitrate: 800,
    showNowPlaying: true,
    bg: '#0b0f17',
    accent: '#ffb020',
    tagline: '',
    ...copy.video,
  };
  copy.record = { folder: '', splitMinutes: 60, prefix: 'Solvane', ...copy.record };
  copy.source ??= 'program';
  return copy;
}

/** A path from a shell dialog, or a text input where no shell answers (a browser, say). */
function pathPicker(record, key, { command, chooseLabel, placeholder, none, iconName }) {
  const shown = h('span', { class: 'small muted ell' }, record[key] || none);
  if (!shell.answers) {
    const input = h('input', { type: 'text', value: record[key] ?? '', placeholder });
    input.addEventListener('input', () => (record[key] = input.value));
    return input;
  }
  const choose = async () => {
    const chosen = await shell.call(command);
    if (typeof chosen !== 'string' || !chosen) return;
    record[key] = chosen;
    shown.textContent = chosen;
  };
  return h('div', { class: 'row' }, button(chooseLabel, choose, { icon: iconName }), shown);
}

function videoFields(video) {
  const imageRow = h('div', { class: 'col' });
  const showImage = () =>
    fill(
      imageRow,
      video.mode === 'image' &&
        field(
          t('Picture'),
          pathPicker(video, 'image', {
            command: 'pickImage',
            chooseLabel: t('Choose image…'),
            placeholder: 'C:\\Radio\\poster.png',
            none: t('No image chosen'),
            iconName: 'folder',
          }),
        ),
    );
  showImage();
  const size = field(
    t('Size'),
    sel(
      `${video.width}x${video.height}`,
      SIZES.map(([value, label]) => [value, label]),
      (value) => {
        const [width, height] = value.split('x').map(Number);
        Object.assign(video, { width, height });
      },
    ),
  );
  const colour = (label, key) => {
    const input = h('input', { type: 'color', value: video[key] });
    input.addEventListener('input', () => (video[key] = input.value));
    return field(label, input);
  };
  return [
    h('div', { class: 'mlabel' }, t('Video card shown on video platforms')),
    h(
      'div',
      { class: 'grid4' },
      selectField(
        t('Picture'),
        video,
        'mode',
        [
          ['card', t('Designed radio card')],
          ['image', t('My image / poster')],
        ],
        showImage,
      ),
      size,
      selectField(
        t('Frame rate'),
        video,
        'fps',
        [10, 15, 25, 30].map((fps) => [fps, `${fps} fps`]),
      ),
      numberField(t('Video bitrate (kb/s)'), video, 'bitrate', { min: 150, max: 6000 }),
    ),
    imageRow,
    h(
      'div',
      { class: 'grid3' },
      textField(t('Tagline'), video, 'tagline', {
        placeholder: t('e.g. Live from Accra · 24/7 Gospel'),
      }),
      colour(t('Background'), 'bg'),
      colour(t('Accent'), 'accent'),
    ),
    switchField(
      t('Show station name and the song now playing on the video'),
      video,
      'showNowPlaying',
    ),
  ];
}

function typeFields(copy, type) {
  switch (type) {
    case 'rtmp':
      return [
        textField(t('Server URL'), copy, 'server', {
          placeholder: 'rtmp://… or rtmps://…',
          hint: t('Copy it from the platform (some platforms give each stream its own server)'),
        }),
        videoFields(copy.video),
      ];
    case 'icecast':
      return [
        h(
          'div',
          { class: 'grid3' },
          textField(t('Server host'), copy, 'host', { placeholder: 'stream.example.com' }),
          numberField(t('Port'), copy, 'port', { min: 1, max: 65535, empty: ICECAST_PORT }),
          textField(t('Mount point'), copy, 'mount', { placeholder: '/radio.mp3' }),
          textField(t('Source user'), copy, 'user'),
          textField(t('Genre'), copy, 'genre'),
          textField(t('Website'), copy, 'url'),
        ),
        h(
          'div',
          { class: 'row wrap gap16' },
          switchField(t('Use TLS (https)'), copy, 'tls'),
          switchField(t('List in public directories'), copy, 'isPublic'),
        ),
      ];
    case 'srt':
      copy.srtMode ??= 'caller';
      return h(
        'div',
        { class: 'grid3' },
        selectField(t('Mode'), copy, 'srtMode', [
          ['caller', t('Caller (send to)')],
          ['listener', t('Listener (wait for)')],
        ]),
        textField(t('Host'), copy, 'host', { placeholder: 'receiver address' }),
        numberField(t('Port'), copy, 'port', { min: 1, max: 65535 }),
        numberField(t('Latency (ms)'), copy, 'latencyMs', { min: 20, max: 8000 }),
        textField(t('Stream ID (optional)'), copy, 'streamId'),
      );
    case 'udp':
      return h(
        'div',
        { class: 'grid3' },
        textField(t('Destination address'), copy, 'host', {
          placeholder: '239.1.1.1 / 192.168.1.50',
        }),
        numberField(t('Port'), copy, 'port', { min: 1, max: 65535 }),
      );
    case 'record':
      return [
        field(
          t('Recording folder'),
          pathPicker(copy.record, 'folder', {
            command: 'pickFolder',
            chooseLabel: t('Choose…'),
            placeholder: 'D:\\Logger',
            none: t('No folder chosen'),
            iconName: 'folder',
          }),
          t('Files are named by date and time — nothing is ever overwritten'),
        ),
        h(
          'div',
          { class: 'grid3' },
          numberField(t('Start a new file every (minutes)'), copy.record, 'splitMinutes', {
            min: 5,
            max: 1440,
          }),
          textField(t('File name prefix'), copy.record, 'prefix'),
        ),
      ];
    default:
      return [];
  }
}

function audioFields(audio, type) {
  const codecs = CODECS[type] ?? CODECS.link;
  if (!codecs.some(([codec]) => codec === audio.codec)) audio.codec = codecs[0][0];
  return [
    h('div', { class: 'mlabel' }, t('Audio')),
    h(
      'div',
      { class: 'grid4' },
      selectField(t('Codec'), audio, 'codec', codecs),
      selectField(
        t('Bitrate'),
        audio,
        'bitrate',
        AUDIO_BITRATES.map((rate) => [rate, `${rate} kb/s`]),
      ),
      selectField(t('Sample rate'), audio, 'sampleRate', [
        [44100, '44.1 kHz'],
        [48000, '48 kHz'],
      ]),
      selectField(t('Channels'), audio, 'channels', [
        [2, t('Stereo')],
        [1, t('Mono')],
      ]),
    ),
  ];
}

export async function destinationDialog(app, listing, item, redraw) {
  if (!(await app.requireAdmin())) return;
  const platforms = listing?.platforms ?? {};
  const platform = platforms[item.platform] ?? {};
  const type = platform.type ?? item.type ?? 'rtmp';
  const copy = withDefaults(item, type, app.state.settings?.stationName);
  const saved = Boolean(item.id);
  let secret = '';

  const secretLabel = SECRET_LABELS[type];
  const secretPlaceholder = item.secretSet
    ? t('Saved ({x}) — leave empty to keep', { x: item.secretHint || '••••' })
    : t('Paste here');
  const body = h(
    'div',
    { class: 'col destform' },
    h(
      'div',
      { class: 'grid2' },
      textField(t('Name'), copy, 'name'),
      textField(t('Station name (shown to listeners)'), copy, 'stationName'),
    ),
    typeFields(copy, type),
    secretLabel &&
      field(
        t(secretLabel),
        secretInput(secretPlaceholder, (value) => (secret = value)),
        SECRET_HELP[item.platform] ?? t('Stored encrypted on this computer'),
      ),
    audioFields(copy.audio, type),
    h(
      'div',
      { class: 'row wrap gap16' },
      type !== 'record' && switchField(t('Include in “Go live all”'), copy, 'enabled'),
      switchField(t('Start automatically when Solvane opens'), copy, 'autoStart'),
      type === 'udp' && switchField(t('Send as RTP (for IP transmitter links)'), copy, 'rtp'),
    ),
    ['icecast', 'srt', 'udp'].includes(type) &&
      selectField(t('Audio source'), copy, 'source', [
        ['program', t('On-air programme')],
        ['return', t('Return feed for remote reporters (no remotes in it)')],
      ]),
  );

  editorDialog({
    title: `${saved ? t('Edit') : t('New')} · ${platform.label ?? item.platform ?? ''}`,
    body,
    saved,
    confirmTitle: t('Delete destination'),
    confirmText: t('Delete "{x}" and its saved key?', { x: item.name ?? '' }),
    remove: () => api.do('outputs:remove', { id: item.id }),
    save: () =>
      api.do('outputs:save', { o: copy, ...(secret && { secret }) }, t('Destination saved')),
    redraw,
  });
}
