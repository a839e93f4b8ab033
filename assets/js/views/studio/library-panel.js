// The library browser of the studio screen: search, categories, a virtual list of tracks, and the
// saved playlists.
import { api, shell } from '../../api.js';
import { cueButton } from '../../app/prelisten.js';
import { insertIntoRundown } from '../../app/rundown-insert.js';
import { plural, t } from '../../i18n.js';
import {
  button,
  choices,
  classes,
  codeTag,
  dragSource,
  empty,
  fill,
  fmt,
  h,
  iconButton,
  panel,
  panelHead,
  promptBox,
  searchInput,
  spacer,
  swatch,
  vlist,
} from '../../ui.js';
import { CART_COLORS } from './colors.js';

const ROW_HEIGHT_PX = 46;
/** A new playlist takes one of the first six cart colours. */
const PLAYLIST_COLORS = CART_COLORS.slice(0, 6);

const numbers = new Intl.NumberFormat();
const byCode = new Intl.Collator().compare;
const searchText = (track) =>
  [track.code, track.title, track.artist, track.category, track.file].join(' ').toLowerCase();

/**
 * The library sorted by code with each track's search text, made again only when the App says
 * that a search could give another answer: a keystroke then only filters.
 */
function indexed(app, cache) {
  if (cache.revision === app.libraryRevision) return cache;
  const tracks = [...(app.state.library?.tracks ?? [])];
  tracks.sort((a, b) => byCode(String(a.code ?? ''), String(b.code ?? '')));
  return { revision: app.libraryRevision, tracks, texts: tracks.map(searchText) };
}

/** Shows the toast of "Play next", with the title (or what stands for it) in its place. */
export const playsNextText = (x) => t('"{x}" will play next', { x });

export function libraryPanel(app) {
  const filter = { q: '', cat: '' };
  const list = h('div', { class: 'vlist', role: 'list', 'aria-label': t('Library') });
  const chips = h('div', { class: 'chips' });
  const status = h('div', { class: 'lib-status small dim' });
  const playlists = h('div', { class: 'lib-playlists col' });
  let tab = 'library';
  let index = { revision: -1 };

  const rows = vlist(list, ROW_HEIGHT_PX, (track) => trackRow(app, track));

  function refilter() {
    index = indexed(app, index);
    const { q, cat } = filter;
    const tracks = index.tracks.filter(
      (track, i) => (!cat || track.category === cat) && (!q || index.texts[i].includes(q)),
    );
    rows.set(tracks);
    paintChips();
    const total = index.tracks.length;
    status.textContent = total
      ? plural(total, '{a} of {b} item', '{a} of {b} items', {
          a: numbers.format(tracks.length),
          b: numbers.format(total),
        })
      : t('Add your media folders in Library');
  }

  function paintChips() {
    const chip = (value, label) =>
      h(
        'button',
        {
          type: 'button',
          class: classes('chip', filter.cat === value && 'on'),
          onclick: () => {
            filter.cat = value;
            refilter();
          },
        },
        label,
      );
    fill(
      chips,
      chip('', t('All')),
      app.categories.map((name) => chip(name, name)),
    );
  }

  function showProgress({ done, total }) {
    status.textContent =
      done < total
        ? t('Scanning… {a} / {b}', { a: numbers.format(done), b: numbers.format(total) })
        : plural(total, 'Scan complete — {n} file', 'Scan complete — {n} files', {
            n: numbers.format(total),
          });
  }

  const search = searchInput(t('Search title, artist, ID code…'), t('Search library'), (q) => {
    filter.q = q;
    refilter();
  });
  const importButton =
    shell.available &&
    iconButton('plus', t('Import audio files'), async () => {
      const paths = await shell.call('pickFiles');
      if (paths?.length) app.importPaths(paths);
    });
  const libraryTab = h(
    'div',
    { class: 'lib-tab' },
    h('div', { class: 'searchbar row' }, search, importButton),
    chips,
    list,
    status,
  );

  const tabs = choices(
    tab,
    [
      ['library', t('Library')],
      ['playlists', t('Playlists')],
    ],
    (chosen) => {
      tab = chosen;
      tabs.setValue(tab);
      libraryTab.hidden = tab !== 'library';
      playlists.hidden = tab !== 'playlists';
      if (tab === 'playlists') paintPlaylists();
      else rows.refresh();
    },
    { kind: 'tabs' },
  );
  playlists.hidden = true;

  function paintPlaylists() {
    if (playlists.hidden) return;
    fill(
      playlists,
      h(
        'div',
        { class: 'row wrap' },
        button(t('Save rundown as playlist'), () => saveRundown(app), {
          kind: 'primary sm',
          icon: 'save',
        }),
        button(t('Edit playlists'), () => app.go('playlists'), { kind: 'sm' }),
      ),
      playlistCards(app),
    );
  }

  const root = panel(
    'lib',
    panelHead(
      null,
      tabs,
      spacer(),
      button(t('Manage'), () => app.go('library'), { kind: 'ghost sm' }),
    ),
    h('div', { class: 'panel-b lib-body' }, libraryTab, playlists),
  );
  return { root, refilter, refresh: () => rows.refresh(), showProgress, paintPlaylists };
}

function trackRow(app, track) {
  const insert = (next) =>
    insertIntoRundown(
      next ? { items: [track.id], next: true } : { items: [track.id] },
      next ? playsNextText(track.title || track.file) : undefined,
    );
  const row = h(
    'div',
    {
      class: classes('trow', track.missing && 'missing'),
      role: 'listitem',
      title: track.file,
      ondblclick: () => insert(false),
    },
    h(
      'div',
      { class: 'tmain' },
      h('div', { class: 't1 ell' }, track.title || track.file),
      h(
        'div',
        { class: 't2' },
        codeTag(track.code),
        track.artist
          ? h('span', { class: 'ell' }, track.artist)
          : h('span', { class: 'ell dim' }, track.category),
      ),
    ),
    h('span', { class: 'dur num' }, fmt(track.duration)),
    h(
      'span',
      { class: 'acts' },
      cueButton(app, track, t('Pre-listen (cue)')),
      iconButton('up', t('Play next'), () => insert(true)),
      iconButton('plus', t('Add to end of rundown'), () => insert(false), {
        'aria-label': t('Add to rundown'),
      }),
    ),
  );
  return dragSource(row, { kind: 'tracks', ids: [track.id] }, track.title || track.file, 'copy');
}

function playlistCards(app) {
  const items = Object.entries(app.state.playlists ?? {}).map(([id, list]) => ({ id, ...list }));
  if (!items.length) {
    return empty(
      t('No playlists yet'),
      t('Build a rundown, then save it here — or create one in Playlists.'),
    );
  }
  items.sort((a, b) => String(a.name ?? '').localeCompare(String(b.name ?? '')));
  return items.map((list) => {
    const entries = Array.isArray(list.items) ? list.items : [];
    const seconds = entries.reduce(
      (sum, item) => sum + (app.track(item.trackId)?.duration ?? 0),
      0,
    );
    const fromPlaylist = entries.map((item) => ({ ...item, source: 'playlist' }));
    return h(
      'div',
      { class: 'card plcard' },
      h(
        'div',
        { class: 'row' },
        swatch(list.color),
        h('b', { class: 'grow ell' }, list.name),
        h('span', { class: 'num dim' }, fmt(seconds)),
      ),
      h(
        'div',
        { class: 'row' },
        h('span', { class: 'small dim grow' }, plural(entries.length, '{n} item', '{n} items')),
        button(
          t('Append'),
          () => {
            const ok = t('"{x}" added to rundown', { x: list.name });
            insertIntoRundown({ items: fromPlaylist }, ok);
          },
          { kind: 'sm' },
        ),
        button(
          t('Play next'),
          () => {
            const ok = t('"{x}" plays next', { x: list.name });
            insertIntoRundown({ items: fromPlaylist, next: true }, ok);
          },
          { kind: 'sm' },
        ),
      ),
    );
  });
}

async function saveRundown(app) {
  const proposed = `${app.state.settings?.stationName ?? ''} ${new Date().toLocaleDateString()}`;
  const name = await promptBox(t('Save playlist'), t('Playlist name'), proposed.trim());
  if (!name) return;
  const items = app.s.rundown
    .filter(({ state }) => state === 'queued' || state === 'playing')
    .map(({ type, trackId, category, text }) => ({ type, trackId, category, text }));
  const color = PLAYLIST_COLORS[Math.floor(Math.random() * PLAYLIST_COLORS.length)];
  api.do('playlist:save', { name, items, color }, t('Playlist saved'));
}
