// The page shell: boots the page, keeps its copy of the studio's state and shows the screens.
import { api, openWindow, shell } from './api.js';
import { requireAdmin, updateLock } from './app/admin-lock.js';
import { estimateStarts, isPlayable } from './app/air-times.js';
import { normaliseCarts } from './app/cart-banks.js';
import { watchCloseRequests } from './app/close-check.js';
import { listenToHotKeys } from './app/hot-keys.js';
import { readAddress } from './app/modes.js';
import { attachMyAudio, cueStop, prelisten, syncCue } from './app/prelisten.js';
import { followPushEvents } from './app/push-events.js';
import { startSplash } from './app/splash.js';
import { djLine, micLine, phoneLine } from './app/strip-status.js';
import { buildTopBar, markScreen, updateStreamSum, updateTally } from './app/top-bar.js';
import { Emitter } from './emitter.js';
import {
  lang,
  loadLang,
  plural,
  rememberLanguage,
  rememberedLanguage,
  t,
  tStudio,
} from './i18n.js';
import { myAudio, myAudioButton } from './myaudio.js';
import { $, h, toast } from './ui.js';
import { VIEWS } from './views/index.js';

export { LANGS } from './i18n.js';

const UPCOMING_HOURS = 48;
const UPCOMING_REFRESH_MS = 30_000;
const SEARCHED_FIELDS = ['code', 'title', 'artist', 'album', 'category', 'file'];

/**
 * Screens subscribe with `on` to "studio", "meters", "np", "library", "library:progress",
 * "playlists", "carts", "schedule", "upcoming", "ads", "rec", "callers", "contacts", "phoneRing" and
 * "producerAck". They read the copies kept here, and change them only by asking the studio.
 */
export class App extends Emitter {
  /** The connection's role; `mode` is what the page's address asks for. */
  role = null;
  /** The reply to "app:boot", kept current by push events. */
  state = null;
  /** The latest studio snapshot. */
  s = null;
  /** The latest meter frame. */
  meters = null;
  upcoming = [];
  views = {};
  current = null;
  trackMap = new Map();
  categories = [];
  categoryInfo = new Map();
  /** Rises whenever a search through the library could give another answer. */
  libraryRevision = 0;
  scanProgress = null;
  /** When this page last sent a producer cue, as Date.now(). */
  cueSentAt = 0;
  /** Plays sound on this computer; set by `attachMyAudio` (app/prelisten.js). */
  myAudio = null;

  constructor() {
    super();
    const { mode, solo, screens } = readAddress(location);
    this.mode = mode;
    this.solo = solo;
    this.screens = screens;
  }

  async boot() {
    const dismissSplash = startSplash();
    api.on('hello', ({ role }) => (this.role = role));
    api.on('connection', (open) => {
      // Before the boot the startup banner tells what is wrong; the bar has no words yet.
      $('#conn').hidden = open || !this.state;
      if (open && this.state) this.#refresh();
    });
    const trouble = startupTrouble();
    api.connect();
    this.#adopt(await api.firstAnswer('app:boot', trouble.show));
    trouble.clear();
    // From here on no event may be missed, not even while the dictionary loads.
    followPushEvents(this);
    await loadLang(this.state.settings?.language || window.__lang || 'en');
    rememberLanguage(lang);

    document.body.classList.add(`mode-${this.mode}`);
    buildTopBar(this);
    // A studio that is away is being reconnected to; one that refuses says why.
    const barSays = (words) => ($('#conn').textContent = words);
    api.on('refused', ({ words, told }) =>
      barSays(told ? tStudio(words) : t('Reconnecting to the studio…')),
    );
    api.on('connection', (open) => open && barSays(t('Reconnecting to the studio…')));
    if (this.localAudio) attachMyAudio(this, myAudio, myAudioButton());
    listenToHotKeys(this);
    api.on('locked', () => this.requireAdmin());
    this.go(this.screens[0]);
    dismissSplash();
    this.refreshUpcoming();
    setInterval(() => this.refreshUpcoming(), UPCOMING_REFRESH_MS);
    if (this.mode === 'studio') shell.onDrop((paths) => this.importPaths(paths));
    if (this.mode === 'studio' && !this.solo) watchCloseRequests();
  }

  #adopt(reply) {
    this.state = Object.assign(this.state ?? {}, reply, { carts: normaliseCarts(reply.carts) });
    this.role = reply.role;
    this.s = reply.studio;
    this.#indexLibrary();
  }

  /** Catches up with what happened while the connection was lost. */
  async #refresh() {
    const reply = await api.quiet('app:boot');
    if (!reply) return;
    this.#adopt(reply);
    this.fire('studio', this.s);
    this.fire('carts', this.state.carts);
    this.fire('library', this.state.library);
    this.fire('playlists', this.state.playlists);
    this.updateLock();
  }

  // Screens

  go(id) {
    // The DJ station is a page of its own; the screen shown here stays.
    if (id === 'dj') {
      openWindow('/dj');
      return;
    }
    if (!Object.hasOwn(VIEWS, id)) return;
    this.views[this.current]?.leave?.();
    this.current = id;
    markScreen(id);
    for (const [other, { root }] of Object.entries(this.views)) {
      if (root) root.hidden = other !== id;
    }
    const view = (this.views[id] ??= new VIEWS[id](this));
    if (view.root) view.enter?.();
    else $('#view').append((view.root = view.mount()));
  }

  popOut(id) {
    openWindow(`/${this.mode}${id ? `?view=${id}` : ''}`);
  }

  // Library

  track(id) {
    return this.trackMap.get(id);
  }

  #indexLibrary() {
    const { tracks = [], categories = [] } = this.state.library ?? {};
    this.trackMap = new Map(tracks.map((track) => [track.id, track]));
    this.categories = [...new Set(tracks.map((track) => track.category))].sort();
    this.categoryInfo = new Map(categories.map((category) => [category.name, category]));
    this.libraryRevision++;
  }

  /** Takes a changed track into the record that the listing and every screen share. */
  updateTrack(changed) {
    const known = this.track(changed.id) ?? {};
    if (SEARCHED_FIELDS.some((key) => known[key] !== changed[key])) this.libraryRevision++;
    this.trackMap.set(changed.id, Object.assign(known, changed));
  }

  async reloadLibrary() {
    const listing = await api.quiet('library:list');
    if (!listing) return;
    this.state.library = listing;
    this.#indexLibrary();
    this.fire('library', listing);
  }

  async importPaths(paths) {
    const ids = await api.do('library:importPaths', { paths, kind: 'music', category: 'Imported' });
    if (!ids) return;
    await this.reloadLibrary();
    toast(plural(ids.length, 'Imported {n} file', 'Imported {n} files'), 'ok');
  }

  // What is on air

  deckLive(index) {
    return this.meters?.decks?.find(({ deck }) => deck === index);
  }

  /** The deck on air with its `pos`, `rem` and `len` once a meter frame has told them, or null. */
  currentDeck() {
    const deck = this.s.decks?.[this.s.current];
    return deck ? { ...deck, ...this.deckLive(this.s.current) } : null;
  }

  currentIndex() {
    const deck = this.currentDeck();
    return deck ? this.s.rundown.findIndex(({ uid }) => uid === deck.uid) : -1;
  }

  nextItem() {
    const current = this.currentIndex();
    return this.s.rundown.find((item, index) => index > current && isPlayable(item)) ?? null;
  }

  /** A Map from item uid to its estimated start, in milliseconds since the epoch. */
  etas() {
    return estimateStarts({
      now: Date.now(),
      deck: this.currentDeck(),
      items: this.s.rundown.slice(this.currentIndex() + 1),
      crossfade: this.state.settings.crossfade,
      trackOf: (id) => this.track(id),
    });
  }

  stripMeter(id) {
    const index = this.s.stripIdx?.[id];
    return this.meters?.m.strips.find(({ idx }) => idx === index);
  }

  async refreshUpcoming() {
    this.upcoming = await api.quiet('schedule:upcoming', { hours: UPCOMING_HOURS }, []);
    this.fire('upcoming', this.upcoming);
  }

  // Duties of the shell that screens call on

  /** True when sound for this screen plays on this computer and not on the studio's sound cards. */
  get localAudio() {
    return Boolean(this.role) && this.role !== 'studio';
  }

  get cueLocal() {
    return this.localAudio && Boolean(this.myAudio) && !this.myAudio.studioCue;
  }

  prelisten = (track, at, force) => prelisten(this, track, at, force);
  cueStop = () => cueStop(this);
  syncCue = (live) => syncCue(this, live);
  phoneLine = (strip) => phoneLine(this, strip);
  micLine = (strip) => micLine(this, strip);
  djLine = (strip) => djLine(this, strip);
  requireAdmin = requireAdmin;
  updateLock = updateLock;
  updateStreamSum = () => updateStreamSum(this);
  updateTally = () => updateTally(this);
}

/**
 * Says what keeps the page from starting, in this computer's language (the studio's is not yet
 * known), until `clear`.
 */
function startupTrouble() {
  const banner = h('div', { class: 'banner startup', role: 'alert' });
  // Fetched at once: a studio that goes away while the page starts could not give it later.
  const language = loadLang(rememberedLanguage());
  let cleared = false;
  return {
    show: async (words) => {
      await language;
      if (cleared) return;
      banner.replaceChildren(
        h('b', {}, `${t('Startup error')}: ${tStudio(words)}`),
        h('span', {}, t('This page starts by itself as soon as the studio lets it')),
      );
      if (!banner.isConnected) document.body.append(banner);
    },
    clear: () => {
      cleared = true;
      banner.remove();
    },
  };
}

export const app = new App();
window.__app = app;
window.__api = api;

app.boot().catch((error) => {
  console.error(error);
  const text = `${t('Startup error')}: ${error.message}`;
  document.body.append(h('div', { class: 'banner startup', role: 'alert' }, text));
});
