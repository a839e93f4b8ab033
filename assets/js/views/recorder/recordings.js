// The past recordings: one block per session, which opens to play, seek and download its tracks.
import { api } from '../../api.js';
import { plural, t } from '../../i18n.js';
import { button, empty, fill, h, icon, pill, promptBox } from '../../ui.js';
import { clock, markerChips, sizeText, trackLabel } from './texts.js';
import { colorOf, playbackWave } from './waves.js';

const STARTED = new Intl.DateTimeFormat(undefined, { dateStyle: 'medium', timeStyle: 'short' });

const STATE_PILLS = {
  done: ['live', 'Saved'],
  recording: ['error', 'Recording'],
};

/** The address of one file of a session folder. */
function fileAddress(dir, file, download = false) {
  const query = `dir=${encodeURIComponent(dir)}&file=${encodeURIComponent(file)}`;
  return `/api/rec/file?${query}${download ? '&download=1' : ''}`;
}

/** `opened` holds the folders of the sessions shown open; it follows the user's clicks. */
export function recordingsList(sessions, opened, reload) {
  if (sessions.length === 0) return empty(t('No recordings yet.'));
  return sessions.map((session) => sessionBlock(session, opened, reload));
}

function sessionBlock(session, opened, reload) {
  const [style, state] = STATE_PILLS[session.state] ?? ['connecting', 'Interrupted'];
  const open = h('div', { class: 'rec-open', hidden: true });
  const tracks = session.tracks ?? [];
  const head = h(
    'button',
    {
      type: 'button',
      class: 'rec-item-h',
      'aria-expanded': 'false',
      onclick: () => toggle(open.hidden),
    },
    pill(style, t(state)),
    h(
      'span',
      { class: 'rec-item-who' },
      h('b', { class: 'ell' }, session.name ?? ''),
      h('span', { class: 'small muted ell' }, session.host ?? ''),
    ),
    h('span', { class: 'small muted num' }, session.started ? STARTED.format(session.started) : ''),
    h('span', { class: 'num' }, clock(session.duration)),
    h('span', { class: 'num muted' }, sizeText(session.size)),
    h('span', { class: 'small muted' }, plural(tracks.length, '{n} track', '{n} tracks')),
  );
  function toggle(show) {
    open.hidden = !show;
    head.setAttribute('aria-expanded', String(show));
    if (show) opened.add(session.dir);
    else opened.delete(session.dir);
    if (show && !open.firstChild) fillTracks(open, session, reload);
  }
  if (opened.has(session.dir)) toggle(true);
  return h('div', { class: 'rec-item' }, head, open);
}

function fillTracks(open, session, reload) {
  const dir = session.dir ?? '';
  const track = ({ label, file, kind, overview }) => {
    const name = trackLabel({ label, kind });
    const color = colorOf(kind);
    const audio = h('audio', { controls: true, preload: 'metadata', src: fileAddress(dir, file) });
    return h(
      'div',
      { class: 'rec-track', style: { '--c': color } },
      h(
        'div',
        { class: 'row' },
        h('span', { class: 'swatch' }),
        h('b', { class: 'ell' }, name),
        h('span', { class: 'small muted ell grow' }, file ?? ''),
        h(
          'a',
          { class: 'btn sm ghost', href: fileAddress(dir, file, true), download: file ?? '' },
          icon('download'),
          t('Download'),
        ),
      ),
      playbackWave(overview, color, audio, t('Click or drag to jump')),
      audio,
    );
  };
  const rename = async () => {
    const name = await promptBox(t('Rename'), t('Show name'), session.name ?? '');
    if (!name?.trim()) return;
    if ((await api.do('rec:rename', { dir, name: name.trim() })) !== undefined) reload();
  };
  const markers = session.markers ?? [];
  fill(
    open,
    (session.tracks ?? []).map(track),
    markers.length > 0 && h('div', { class: 'markers' }, markerChips(markers)),
    h(
      'div',
      { class: 'row' },
      button(t('Rename'), rename, { kind: 'sm ghost', icon: 'edit' }),
      h('span', { class: 'small muted ell' }, dir),
    ),
  );
}
