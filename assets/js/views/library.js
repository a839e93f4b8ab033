// The library screen: categories with their ID prefixes, the media folders, and every file with its
// code, tags, length, loudness and play count. The studio computer also manages the folders here.
import { api, shell } from '../api.js';
import { plural, t } from '../i18n.js';
import {
  button,
  confirmBox,
  empty,
  fill,
  h,
  page,
  pageHead,
  panel,
  panelHead,
  searchInput,
  sel,
  spacer,
  tag,
  table,
  vlist,
} from '../ui.js';
import { addFolder, editCategory, editFolder, renumber } from './library/folders.js';
import { editTrack } from './library/track-editor.js';
import { KIND_LABEL, kindLabel, trackRow } from './library/rows.js';

export { KIND_LABEL } from './library/rows.js';

const ROW_HEIGHT_PX = 40;
/** The list is as high as the window less what stands above and below it, and never lower. */
const LIST_MIN_PX = 300;
const LIST_MARGIN_PX = 440;

const numbers = new Intl.NumberFormat();
const byCode = new Intl.Collator().compare;
const searchText = (track) =>
  [track.code, track.title, track.artist, track.file, track.album].join(' ').toLowerCase();

export class LibraryView {
  /** The list filter; it lasts as long as the page. */
  f = { q: '', kind: '', cat: '' };
  #index = { revision: -1 };

  constructor(app) {
    this.app = app;
  }

  get studio() {
    return this.app.role === 'studio';
  }

  mount() {
    this.root = page(t('Library'), 'libpage');
    this.prog = h('span', { class: 'lib-prog small num' });
    this.app.on('library', () => {
      if (!this.root.hidden) this.render();
    });
    this.app.on('library:progress', (progress) => this.showProgress(progress));
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  render() {
    const { app } = this;
    const { folders = [], categories = [], tracks = [] } = app.state.library ?? {};
    const perCategory = new Map();
    for (const track of tracks) {
      perCategory.set(track.category, (perCategory.get(track.category) ?? 0) + 1);
    }
    const analysed = tracks.filter((track) => track.lufs != null).length;
    const sorted = [...categories].sort(
      (a, b) => (a.order ?? 0) - (b.order ?? 0) || String(a.name).localeCompare(String(b.name)),
    );
    const reload = () => app.reloadLibrary();
    const head = pageHead(
      t('Library'),
      t(
        'Every file gets a permanent ID code from its category (for example HL-0001 for Highlife, GS-0001 for Gospel, JG-0001 for Jingles). Files stay where they are — Solvane only reads them.',
      ),
      this.prog,
      this.studio &&
        button(t('Rescan all'), () => api.do('library:scan', {}, t('Rescan started')), {
          icon: 'refresh',
        }),
      this.studio &&
        shell.available &&
        button(t('Import files'), async () => {
          const paths = await shell.call('pickFiles');
          if (paths?.length) app.importPaths(paths);
        }),
      this.studio &&
        button(t('Add media folder'), () => addFolder(app), { kind: 'primary', icon: 'folder' }),
    );

    const categoryPanel = panel(
      'lib-cats',
      panelHead(t('Categories & ID codes')),
      h(
        'div',
        { class: 'panel-b' },
        sorted.length
          ? table(
              [t('Category'), t('ID prefix'), t('Type'), t('Files'), ''],
              sorted.map((category) => [
                h('b', null, category.name),
                h('span', { class: 'code' }, `${category.prefix ?? ''}-0001`),
                tag(category.kind, kindLabel(category.kind)),
                h('td', { class: 'n' }, numbers.format(perCategory.get(category.name) ?? 0)),
                h(
                  'td',
                  { class: 'end' },
                  button(t('Edit'), () => editCategory(app, category), {
                    kind: 'sm',
                    icon: 'edit',
                  }),
                  button(t('Renumber'), () => renumber(app, category), { kind: 'sm ghost' }),
                ),
              ]),
            )
          : h('p', { class: 'small dim' }, t('Categories appear here when you add media folders.')),
      ),
    );

    const folderPanel = panel(
      'lib-folders',
      panelHead(t('Media folders')),
      h(
        'div',
        { class: 'panel-b lib-folder-list col' },
        folders.length
          ? folders.map((folder) => this.#folderCard(folder, reload))
          : empty(
              t('Start by adding your media folders'),
              h(
                'p',
                { class: 'small dim' },
                t(
                  'For example: Music\\Gospel, Music\\Highlife, Jingles, Sweepers, Station IDs, Adverts. Each folder becomes a category for scheduling and Auto-DJ.',
                ),
              ),
              this.studio &&
                button(t('Add media folder'), () => addFolder(app), {
                  kind: 'primary',
                  icon: 'folder',
                }),
            ),
      ),
    );

    const search = searchInput(t('Search title, artist, ID…'), t('Search media'), (q) => {
      this.f.q = q;
      this.fill();
    });
    search.value = this.f.q;
    search.classList.add('lib-search');
    const kinds = sel(
      this.f.kind,
      [['', t('All types')], ...KIND_LABEL()],
      (kind) => {
        this.f.kind = kind;
        this.fill();
      },
      { 'aria-label': t('Type') },
    );
    const cats = sel(
      this.f.cat,
      [['', t('All categories')], ...app.categories],
      (cat) => {
        this.f.cat = cat;
        this.fill();
      },
      { 'aria-label': t('Category') },
    );
    const listBox = h('div', {
      class: 'vlist lib-list',
      role: 'list',
      'aria-label': t('All media'),
    });
    listBox.style.height = `${Math.max(LIST_MIN_PX, window.innerHeight - LIST_MARGIN_PX)}px`;
    this.count = h('span', { class: 'small dim num' });
    const mediaPanel = panel(
      'lib-media',
      panelHead(
        t('All media'),
        h(
          'span',
          { class: 'small dim num' },
          plural(
            tracks.length,
            '{a} file · loudness analysed {b}',
            '{a} files · loudness analysed {b}',
            {
              a: numbers.format(tracks.length),
              b: numbers.format(analysed),
            },
          ),
        ),
        spacer(),
        search,
        kinds,
        cats,
      ),
      h(
        'div',
        { class: 'rhead lib-grid lib-cols', role: 'presentation' },
        [
          'ID',
          t('Title'),
          t('Artist'),
          t('Category'),
          t('Type'),
          t('Length'),
          'LUFS',
          t('Plays'),
          '',
        ].map((text) => h('span', null, text)),
      ),
      listBox,
    );
    fill(this.root, head, h('div', { class: 'lib-top' }, categoryPanel, folderPanel), mediaPanel);
    this.list = vlist(listBox, ROW_HEIGHT_PX, (track) =>
      trackRow(app, track, () => editTrack(app, track, () => this.fill())),
    );
    this.fill();
    if (app.scanProgress) this.showProgress(app.scanProgress);
  }

  #folderCard(folder, reload) {
    const { app } = this;
    return h(
      'div',
      { class: 'card lib-folder' },
      h(
        'div',
        { class: 'row' },
        tag(folder.kind, kindLabel(folder.kind)),
        h('b', { class: 'ell' }, folder.name),
        h('span', { class: 'small dim ell' }, folder.category),
      ),
      h('div', { class: 'tiny dim lib-path' }, folder.path),
      this.studio &&
        h(
          'div',
          { class: 'row' },
          button(
            t('Rescan'),
            () =>
              api.do('library:scan', { id: folder.id }, t('{x} rescanning', { x: folder.name })),
            { kind: 'sm', icon: 'refresh' },
          ),
          button(t('Edit'), () => editFolder(app, folder), { kind: 'sm', icon: 'edit' }),
          spacer(),
          button(t('Detach'), () => detach(folder, reload), { kind: 'sm ghost' }),
        ),
    );
  }

  /** Refills the list from the filter, without drawing the rest of the screen again. */
  fill() {
    const { app } = this;
    if (this.#index.revision !== app.libraryRevision) {
      const tracks = [...app.trackMap.values()];
      tracks.sort((a, b) => byCode(String(a.code ?? ''), String(b.code ?? '')));
      this.#index = { revision: app.libraryRevision, tracks, texts: tracks.map(searchText) };
    }
    const { q, kind, cat } = this.f;
    const { tracks, texts } = this.#index;
    this.list?.set(
      tracks.filter(
        (track, i) =>
          (!kind || track.kind === kind) &&
          (!cat || track.category === cat) &&
          (!q || texts[i].includes(q)),
      ),
    );
  }

  showProgress({ done, total }) {
    this.prog.textContent =
      done < total
        ? t('Scanning… {a} / {b}', { a: numbers.format(done), b: numbers.format(total) })
        : '';
  }
}

async function detach(folder, reload) {
  const yes = await confirmBox(
    t('Detach folder'),
    t('Stop using "{x}"? Your files on disk are not touched and every file keeps its ID.', {
      x: folder.name,
    }),
    t('Detach'),
  );
  if (!yes) return;
  await api.do('library:detachFolder', { id: folder.id });
  reload();
}
