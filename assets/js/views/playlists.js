// The playlists screen: the saved playlists, the one being edited, and the library to add from.
import { api, shell } from '../api.js';
import { plural, t } from '../i18n.js';
import { noteText, stopText } from '../app/item-text.js';
import {
  button,
  classes,
  codeTag,
  confirmBox,
  fill,
  fmt,
  h,
  icon,
  iconButton,
  page,
  pageHead,
  panel,
  panelHead,
  promptBox,
  searchInput,
  spacer,
  swatch,
  toast,
  vlist,
} from '../ui.js';
import { CART_COLORS } from './studio.js';

const ROW_HEIGHT_PX = 44;
const byCode = new Intl.Collator().compare;

export class PlaylistsView {
  sel = null;
  items = [];
  name = '';
  color = CART_COLORS[0];
  dirty = false;
  q = '';

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Playlists'), 'plpage');
    this.app.on('playlists', () => {
      if (!this.root.hidden && !this.dirty) this.render();
    });
    // A scan or an edit elsewhere: the list to add from follows; the edited items stay as they are.
    this.app.on('library', () => {
      if (!this.root.hidden) this.fillLibrary();
    });
    this.render();
    return this.root;
  }

  enter() {
    this.render();
  }

  get playlists() {
    return this.app.state.playlists ?? {};
  }

  /** Asks before unsaved edits are thrown away; true when the caller may go on. */
  async guard() {
    if (!this.dirty) return true;
    return confirmBox(
      t('Unsaved changes'),
      t('Discard the changes to this playlist?'),
      t('Discard'),
    );
  }

  open(id) {
    const list = id ? this.playlists[id] : null;
    this.sel = list ? id : null;
    this.name = list?.name ?? '';
    this.items = (list?.items ?? []).map((item) => ({ ...item }));
    this.color = list?.color ?? CART_COLORS[0];
    this.dirty = false;
    this.render();
  }

  change(edit) {
    edit(this.items);
    this.dirty = true;
    this.render();
  }

  render() {
    const { app } = this;
    if (this.sel && !Object.hasOwn(this.playlists, this.sel)) this.sel = null;
    const total = this.items.reduce(
      (sum, item) => sum + (app.track(item.trackId)?.duration ?? 0),
      0,
    );
    const head = pageHead(
      t('Playlists'),
      t(
        'Build shows and blocks, then schedule them in the Scheduler. Double-click a file to add it.',
      ),
    );
    const lists = Object.entries(this.playlists).sort(([, a], [, b]) =>
      String(a.name ?? '').localeCompare(String(b.name ?? '')),
    );
    const listPanel = panel(
      'pl-lists',
      panelHead(
        t('Playlists'),
        spacer(),
        button(
          t('New'),
          async () => {
            if (await this.guard()) this.open(null);
          },
          { kind: 'primary sm', icon: 'plus' },
        ),
      ),
      h(
        'div',
        { class: 'panel-b col' },
        lists.length
          ? lists.map(([id, list]) =>
              h(
                'button',
                {
                  type: 'button',
                  class: classes('pl', id === this.sel && 'on'),
                  onclick: async () => {
                    if (await this.guard()) this.open(id);
                  },
                },
                swatch(list.color),
                h('span', { class: 'grow ell' }, list.name),
                h('span', { class: 'tiny dim num' }, String(list.items?.length ?? 0)),
              ),
            )
          : h('p', { class: 'small dim' }, t('No playlists yet')),
        app.role === 'studio' &&
          shell.available &&
          button(t('Import M3U'), () => this.importM3U(), { kind: 'sm' }),
      ),
    );

    const nameInput = h('input', {
      type: 'text',
      class: 'pl-name',
      value: this.name,
      placeholder: t('Playlist name'),
      'aria-label': t('Playlist name'),
      autocomplete: 'off',
    });
    nameInput.addEventListener('input', () => {
      this.name = nameInput.value;
      this.dirty = true;
    });
    const editor = panel(
      'pl-editor',
      h(
        'header',
        { class: 'panel-h' },
        nameInput,
        h('span', { class: 'num dim' }, `${this.items.length} · ${fmt(total)}`),
        button(
          t('STOP marker'),
          () => this.change((items) => items.push({ type: 'stop', text: t('Live segment') })),
          {
            kind: 'sm ghost',
          },
        ),
        button(t('Random slot'), () => this.randomSlot(), { kind: 'sm ghost' }),
        button(t('Save'), () => this.save(), { kind: 'primary sm', icon: 'save' }),
        this.sel && iconButton('trash', t('Remove'), () => this.remove()),
      ),
      h(
        'div',
        { class: 'panel-b rundown' },
        this.items.length
          ? this.items.map((item, index) => this.#itemRow(item, index))
          : h('p', { class: 'small dim pl-empty' }, t('Add files from the library on the right.')),
      ),
    );

    const search = searchInput(t('Search title, artist, ID…'), t('Search library'), (q) => {
      this.q = q;
      this.fillLibrary();
    });
    search.value = this.q;
    const libBox = h('div', { class: 'vlist pl-lib', role: 'list', 'aria-label': t('Library') });
    const libPanel = panel(
      'pl-library',
      panelHead(t('Library')),
      h('div', { class: 'panel-b col' }, search, libBox),
    );
    fill(this.root, head, h('div', { class: 'pl-layout' }, listPanel, editor, libPanel));
    this.lib = vlist(libBox, ROW_HEIGHT_PX, (track) => this.#libraryRow(track));
    this.fillLibrary();
  }

  #itemRow(item, index) {
    const track = item.type === 'track' ? this.app.track(item.trackId) : null;
    let main;
    if (item.type === 'stop') main = stopText(item);
    else if (item.type === 'category') main = `${t('Random from')} ${item.category ?? ''}`;
    else if (track) main = track.title;
    else if (item.type === 'note') main = noteText(item);
    else main = t('(missing file)');
    return h(
      'div',
      {
        class: classes('rrow', item.type === 'stop' && 'stopmark', item.type === 'note' && 'note'),
      },
      icon('grip'),
      h('span', { class: 'num dim pl-pos' }, String(index + 1)),
      track && codeTag(track.code),
      h('b', { class: 'ti ell' }, main),
      track && h('span', { class: 'dim ell' }, track.artist),
      spacer(),
      track && h('span', { class: 'small dim ell pl-cat' }, track.category),
      track && h('span', { class: 'num dim' }, fmt(track.duration)),
      h(
        'span',
        { class: 'pl-acts' },
        index > 0 &&
          iconButton('up', t('Move up'), () =>
            this.change((items) => items.splice(index - 1, 2, items[index], items[index - 1])),
          ),
        iconButton('x', t('Remove'), () => this.change((items) => items.splice(index, 1))),
      ),
    );
  }

  #libraryRow(track) {
    const add = () => this.change((items) => items.push({ type: 'track', trackId: track.id }));
    return h(
      'div',
      { class: 'trow', role: 'listitem', ondblclick: add },
      h(
        'div',
        { class: 'tmain' },
        h('div', { class: 't1 ell' }, track.title),
        h('div', { class: 't2' }, codeTag(track.code), h('span', { class: 'ell' }, track.artist)),
      ),
      h('span', { class: 'dur num' }, fmt(track.duration)),
      h('span', { class: 'acts' }, iconButton('plus', t('Add'), add)),
    );
  }

  fillLibrary() {
    const { q } = this;
    const tracks = [...this.app.trackMap.values()].filter(
      (track) =>
        !q ||
        [track.code, track.title, track.artist, track.category].join(' ').toLowerCase().includes(q),
    );
    tracks.sort((a, b) => byCode(String(a.code ?? ''), String(b.code ?? '')));
    this.lib.set(tracks);
  }

  async randomSlot() {
    const answer = await promptBox(t('Random slot'), t('Category'), this.app.categories[0] ?? '');
    if (!answer) return;
    this.change((items) => items.push({ type: 'category', category: answer }));
  }

  async save() {
    if (!this.name.trim()) {
      toast(t('Give the playlist a name'), 'warn');
      return;
    }
    const params = { id: this.sel, name: this.name, color: this.color, items: this.items };
    const saved = await api.do('playlist:save', params, t('Playlist saved'));
    if (!saved) return;
    this.app.state.playlists = { ...this.playlists, [saved.id]: saved };
    this.sel = saved.id;
    this.dirty = false;
    this.render();
  }

  async remove() {
    const yes = await confirmBox(
      t('Remove playlist'),
      t(
        'Remove "{x}"? It is kept in the recycle list inside your data and can be recovered from a backup.',
        {
          x: this.name,
        },
      ),
      t('Remove'),
    );
    if (!yes) return;
    const id = this.sel;
    if ((await api.do('playlist:remove', { id })) === undefined) return;
    const rest = { ...this.playlists };
    delete rest[id];
    this.app.state.playlists = rest;
    this.open(null);
  }

  async importM3U() {
    if (!(await this.guard())) return;
    const path = await shell.call('pickPlaylist');
    if (!path) return;
    const result = await api.do('playlist:importM3U', { path });
    if (!result) return;
    await this.app.reloadLibrary();
    this.sel = null;
    this.name = result.name ?? '';
    this.items = (result.trackIds ?? []).map((trackId) => ({ type: 'track', trackId }));
    this.dirty = true;
    this.render();
    toast(
      plural(
        this.items.length,
        'Imported "{x}" ({n} track) — press Save',
        'Imported "{x}" ({n} tracks) — press Save',
        { x: this.name },
      ),
      'ok',
    );
  }
}
