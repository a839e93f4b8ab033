// The library browser, the decode and analysis caches, loading a deck and the headphone-only
// pre-listen player.
import { t } from '../i18n.js';
import { confirmBox, fmt, h, icon, toast } from '../ui.js';
import { paintNames, paintPads } from './decks.js';
import { renderOverview } from './waveforms.js';
import { LETTERS, SR, WAVE_FPS, loadList, load as stored, save } from './store.js';

const DECODED_MAX = 10;
const ANALYSED_MAX = 60;
const ROWS_MAX = 500;
const DRAG_TYPE = 'text/x-solvane-track';
const PRE_START_SHARE = 0.3;
const PRE_START_MAX = 45;

/** The tempo and first beat kept from an earlier analysis of track `id`, or null. */
function storedBeat(id) {
  const kept = stored(`bpm.${id}`, null);
  const { bpm, beat0 } = kept ?? {};
  return Number.isFinite(bpm) && bpm > 0 && Number.isFinite(beat0) ? { bpm, beat0 } : null;
}

/** Fresh copies of a decoded track's channels (the left twice for mono), ready to be transferred. */
function channelCopies(audio) {
  const right = audio.numberOfChannels > 1 ? 1 : 0;
  return [audio.getChannelData(0).slice(), audio.getChannelData(right).slice()];
}

/** Browser and loading actions; `this` is the page's DJ object. */
export const browserActions = {
  async decode(track) {
    if (this.decoded.has(track.id)) {
      const audio = this.decoded.get(track.id);
      this.decoded.delete(track.id);
      this.decoded.set(track.id, audio);
      return audio;
    }
    const response = await fetch(`/api/media/${encodeURIComponent(track.id)}`, {
      credentials: 'same-origin',
    });
    if (!response.ok) {
      throw new Error(
        t(
          response.status === 403
            ? 'This computer is not allowed to load tracks'
            : 'Track not found',
        ),
      );
    }
    const audio = await this.context.decodeAudioData(await response.arrayBuffer());
    this.decoded.set(track.id, audio);
    this.evict();
    return audio;
  },

  evict() {
    const inUse = new Set([this.decks[0].track?.id, this.decks[1].track?.id, this.pre.track?.id]);
    while (this.decoded.size > DECODED_MAX) {
      const oldest = [...this.decoded.keys()].find((id) => !inUse.has(id));
      if (oldest === undefined) return;
      this.decoded.delete(oldest);
    }
  },

  /** Resolves to { peaks, col, bpm, beat0 }, or undefined when the analysis failed. */
  analyze(track, audio) {
    if (this.analysed.has(track.id)) return Promise.resolve(this.analysed.get(track.id));
    if (this.analysing.has(track.id)) return this.analysing.get(track.id);
    this.worker ??= this.startWorker();
    const [L, R] = channelCopies(audio);
    const job = new Promise((resolve) => this.waiting.set(track.id, resolve));
    this.analysing.set(track.id, job);
    this.worker.postMessage({ id: track.id, L, R, sr: SR, fps: WAVE_FPS }, [L.buffer, R.buffer]);
    return job;
  },

  startWorker() {
    const worker = new Worker('/ui/js/dj-analyze.js', { type: 'module' });
    worker.onmessage = ({ data }) => {
      const resolve = this.waiting.get(data.id);
      this.waiting.delete(data.id);
      this.analysing.delete(data.id);
      if (data.error) {
        resolve?.(undefined);
        return;
      }
      const result = { peaks: data.peaks, col: data.col, bpm: data.bpm, beat0: data.beat0 };
      this.analysed.set(data.id, result);
      while (this.analysed.size > ANALYSED_MAX)
        this.analysed.delete(this.analysed.keys().next().value);
      if (result.bpm) save(`bpm.${data.id}`, { bpm: result.bpm, beat0: result.beat0 });
      this.drawRows();
      resolve?.(result);
    };
    return worker;
  },

  async prepare(track) {
    if (!this.context || !track || this.decoded.has(track.id)) return;
    try {
      await this.analyze(track, await this.decode(track));
    } catch {
      // only warming the caches
    }
  },

  async load(k, track) {
    if (!(await this.audio())) return false;
    const deck = this.decks[k];
    if (deck.playing && !deck.underTc) {
      const ok = await confirmBox(
        t('Load'),
        t('Deck {x} is playing. Load anyway?', { x: LETTERS[k] }),
        t('Load'),
        'primary',
      );
      if (!ok) return false;
    }
    const ticket = (this.loadTickets[k] = (this.loadTickets[k] ?? 0) + 1);
    paintNames(this, k, track);
    try {
      const audio = await this.decode(track);
      if (ticket !== this.loadTickets[k]) return false;
      const [L, R] = channelCopies(audio);
      const analysis = this.analysed.get(track.id) ?? storedBeat(track.id);
      const hot = [...loadList(`hot.${track.id}`), ...Array(8).fill(null)].slice(0, 8);
      const at = Math.min(L.length - 1, Math.max(0, (Number(track.cueIn) || 0) * SR));
      Object.assign(deck, {
        track,
        len: L.length,
        pos: at,
        cue: at,
        t: performance.now(),
        playing: false,
        rate: 0,
        loop: null,
        loopBeats: 0,
        hot: hot.map((p) => (Number.isFinite(p) ? p : null)),
        bpm: analysis?.bpm ?? 0,
        beat0: analysis?.beat0 ?? 0,
        peaks: analysis?.peaks ?? null,
        col: analysis?.col ?? null,
        loopInAt: null,
      });
      this.post({ t: 'load', deck: k, L, R, at }, [L.buffer, R.buffer]);
      renderOverview(this, k);
      paintNames(this, k);
      paintPads(this, k);
      this.paintLeds(k);
      this.drawRows();
      if (!analysis?.peaks) {
        this.analyze(track, audio).then((result) => {
          if (!result || deck.track?.id !== track.id) return;
          Object.assign(deck, {
            bpm: result.bpm,
            beat0: result.beat0,
            peaks: result.peaks,
            col: result.col,
          });
          renderOverview(this, k);
        });
      }
      return true;
    } catch (error) {
      if (ticket !== this.loadTickets[k]) return false;
      toast(error.message || t('Could not load the track'), 'error');
      Object.assign(deck, { track: null, len: 0, playing: false, peaks: null, bpm: 0 });
      this.post({ t: 'unload', deck: k });
      renderOverview(this, k);
      paintNames(this, k);
      this.drawRows();
      return false;
    }
  },

  async prelisten(track) {
    if (!(await this.audio())) return;
    const { pre } = this;
    if (pre.track?.id === track.id && pre.len) {
      pre.playing = !pre.playing;
      this.post({ t: 'play', deck: 'pre', on: pre.playing });
      this.paintPre();
      return;
    }
    // The previous track must not go on in the headphones while this one loads, or after it failed.
    if (pre.len) this.post({ t: 'unload', deck: 'pre' });
    Object.assign(pre, { track, len: 0, playing: false, status: t('Loading…'), peaks: null });
    this.paintPre();
    try {
      const audio = await this.decode(track);
      if (pre.track?.id !== track.id) return;
      const [L, R] = channelCopies(audio);
      const at = Math.min(L.length * PRE_START_SHARE, PRE_START_MAX * SR);
      Object.assign(pre, { len: L.length, pos: at, playing: true, status: '' });
      this.post({ t: 'load', deck: 'pre', L, R, at }, [L.buffer, R.buffer]);
      this.post({ t: 'play', deck: 'pre', on: true });
      this.analyze(track, audio).then((result) => {
        if (result && pre.track?.id === track.id)
          Object.assign(pre, { peaks: result.peaks, col: result.col });
      });
      if (this.phonesMode === 'same' && this.decks.some((deck) => deck.playing)) {
        toast(
          t(
            'Pre-listen is in your headset only. With one headset you hear it instead of the master until you stop it.',
          ),
          'info',
          5000,
        );
      }
    } catch (error) {
      toast(error.message || t('Could not load the track'), 'error');
      Object.assign(pre, { track: null, len: 0, playing: false });
    }
    this.paintPre();
  },

  stopPre() {
    this.pre.playing = false;
    this.post({ t: 'play', deck: 'pre', on: false });
    this.paintPre();
  },

  closePre() {
    this.stopPre();
    Object.assign(this.pre, { track: null, len: 0, peaks: null });
    this.post({ t: 'unload', deck: 'pre' });
    this.paintPre();
  },

  /** The rows of the chosen category or history, filtered by the search. */
  shownRows() {
    const byId = new Map(this.library.map((track) => [track.id, track]));
    let rows;
    if (this.category === '#hist') rows = this.history.map((id) => byId.get(id)).filter(Boolean);
    else if (this.category) rows = this.library.filter((track) => track.category === this.category);
    else rows = this.library;
    const needle = this.search;
    if (needle) {
      rows = rows.filter((track) =>
        [track.title, track.artist, track.code, track.category]
          .join(' ')
          .toLowerCase()
          .includes(needle),
      );
    }
    return rows.slice(0, ROWS_MAX);
  },

  bpmOf(id) {
    return this.analysed.get(id)?.bpm || storedBeat(id)?.bpm || 0;
  },

  firstFreeDeck() {
    if (!this.decks[0].playing) return 0;
    return 1;
  },

  moveSelection(step) {
    const rows = this.rows;
    if (!rows.length) return;
    this.selected = Math.max(0, Math.min(rows.length - 1, this.selected + step));
    this.drawRows();
    this.prepare(rows[this.selected]);
    this.ui.rows.children[this.selected]?.scrollIntoView({ block: 'nearest' });
  },

  selectedTrack() {
    return this.rows[this.selected];
  },

  /** Makes `element` take tracks dropped from the library. */
  dropTarget(element, onTrack) {
    element.addEventListener('dragover', (event) => {
      if (!event.dataTransfer.types.includes(DRAG_TYPE)) return;
      event.preventDefault();
      element.classList.add('over');
    });
    element.addEventListener('dragleave', () => element.classList.remove('over'));
    element.addEventListener('drop', (event) => {
      element.classList.remove('over');
      const id = event.dataTransfer.getData(DRAG_TYPE);
      const track = this.library.find((each) => each.id === id);
      if (!track) return;
      event.preventDefault();
      onTrack(track);
    });
  },

  drawCategories() {
    const counts = new Map();
    for (const track of this.library)
      if (track.category) counts.set(track.category, (counts.get(track.category) ?? 0) + 1);
    const item = (value, label, count) =>
      h(
        'button',
        {
          type: 'button',
          class: `br-cat${this.category === value ? ' on' : ''}`,
          onclick: () => {
            this.category = value;
            this.selected = 0;
            this.drawCategories();
            this.drawRows();
          },
        },
        h('span', { class: 'ell' }, label),
        h('small', { class: 'num' }, String(count)),
      );
    this.ui.cats.replaceChildren(
      ...[
        h('div', { class: 'br-head' }, t('Library')),
        item('', t('All songs'), this.library.length),
        item('#hist', t('Played this session'), this.history.length),
        h('div', { class: 'br-head' }, t('Categories')),
        [...counts.keys()]
          .sort((a, b) => a.localeCompare(b))
          .map((name) => item(name, name, counts.get(name))),
      ].flat(),
    );
  },

  drawRows() {
    if (!this.ui?.rows) return;
    this.rows = this.shownRows();
    const onDeck = (id) => LETTERS.filter((_, k) => this.decks[k].track?.id === id).join('');
    const queued = new Set(this.queue);
    const history = new Set(this.history);
    const rows = this.rows.map((track, i) => {
      const decks = onDeck(track.id);
      const bpm = this.bpmOf(track.id);
      const small = (name, label, onclick, on) =>
        h(
          'button',
          {
            type: 'button',
            class: `br-b ${name}${on ? ' on' : ''}`,
            title: label,
            'aria-label': label,
            onclick: (e) => (e.stopPropagation(), onclick()),
          },
          name === 'pre' ? icon('ear') : name === 'add' ? '+' : name.toUpperCase(),
        );
      const row = h(
        'div',
        {
          class: `br-row${i === this.selected ? ' sel' : ''}${decks ? ' loaded' : ''}${history.has(track.id) ? ' played' : ''}`,
          draggable: true,
          title: t('Drag onto a deck'),
          onclick: () => {
            this.selected = i;
            this.drawRows();
            this.prepare(track);
          },
          ondblclick: () => this.load(this.firstFreeDeck(), track),
          oncontextmenu: (event) => {
            event.preventDefault();
            this.enqueue(track.id);
          },
        },
        small(
          'pre',
          this.pre.track?.id === track.id && this.pre.playing
            ? t('Pre-listening "{x}" on the cue output — click again to stop', { x: track.title })
            : t('Pre-listen in the headphones (never on air)'),
          () => this.prelisten(track),
          this.pre.track?.id === track.id && this.pre.playing,
        ),
        small('a', t('Load on deck A'), () => this.load(0, track)),
        small('b', t('Load on deck B'), () => this.load(1, track)),
        small(
          'add',
          t('Add to the auto-mix playlist'),
          () => this.enqueue(track.id),
          queued.has(track.id),
        ),
        h('span', { class: 'br-code num ell' }, track.code ?? ''),
        h(
          'span',
          { class: 'br-title ell' },
          track.title ?? '',
          decks && h('em', { class: 'br-on' }, decks),
        ),
        h('span', { class: 'br-artist ell' }, track.artist ?? ''),
        h('span', { class: 'br-bpm num' }, bpm ? bpm.toFixed(1) : ''),
        h('span', { class: 'br-catc ell' }, track.category ?? ''),
        h('span', { class: 'br-len num' }, fmt(track.duration)),
      );
      row.addEventListener('dragstart', (event) => {
        event.dataTransfer.setData(DRAG_TYPE, track.id);
        event.dataTransfer.setData('text/plain', track.title ?? '');
        document.body.classList.add('dragging');
        this.prepare(track);
      });
      row.addEventListener('dragend', () => document.body.classList.remove('dragging'));
      return row;
    });
    this.ui.rows.replaceChildren(...rows);
  },

  paintPre() {
    const { pre, ui } = this;
    ui.preBar.hidden = !pre.track;
    if (!pre.track) return;
    ui.preTitle.textContent = pre.status || pre.track.title || '';
    ui.prePlay.replaceChildren(icon(pre.playing ? 'pause' : 'play'));
  },
};

export function buildBrowser(dj) {
  const ui = dj.ui;
  ui.cats = h('nav', { class: 'br-cats', 'aria-label': t('Categories') });
  const search = h('input', {
    type: 'search',
    class: 'br-search',
    placeholder: t('Search title, artist, ID code…'),
    'aria-label': t('Search library'),
    spellcheck: 'false',
  });
  search.addEventListener('input', () => {
    dj.search = search.value.toLowerCase();
    dj.selected = 0;
    dj.drawRows();
  });
  ui.rows = h('div', { class: 'br-rows', role: 'list' });
  const header = h(
    'div',
    { class: 'br-row br-hdr' },
    h('span'),
    h('span', null, 'A'),
    h('span', null, 'B'),
    h('span', null, '+'),
    h('span', null, 'ID'),
    h('span', null, t('Title')),
    h('span', null, t('Artist')),
    h('span', null, 'BPM'),
    h('span', null, t('Category')),
    h('span', null, t('Length')),
  );
  ui.preTitle = h('span', { class: 'pre-title ell' });
  ui.prePlay = h('button', {
    type: 'button',
    class: 'btn sm icon',
    'aria-label': t('Play'),
    onclick: () => dj.prelisten(dj.pre.track),
  });
  ui.preWave = h('canvas', { class: 'pre-wave', height: 26 });
  ui.preWave.addEventListener('click', (event) => {
    if (!dj.pre.len) return;
    const box = ui.preWave.getBoundingClientRect();
    const pos = ((event.clientX - box.left) / box.width) * dj.pre.len;
    dj.pre.pos = pos;
    dj.post({ t: 'seek', deck: 'pre', pos });
  });
  ui.preBar = h(
    'div',
    { class: 'pre-bar', hidden: true },
    h('b', { class: 'pre-label' }, t('PRE-LISTEN')),
    ui.prePlay,
    ui.preTitle,
    ui.preWave,
    h(
      'button',
      {
        type: 'button',
        class: 'btn sm icon ghost',
        'aria-label': t('Close'),
        onclick: () => dj.closePre(),
      },
      icon('x'),
    ),
  );
  const list = h(
    'div',
    { class: 'br-list' },
    h('div', { class: 'br-tools' }, search, ui.preBar),
    header,
    ui.rows,
  );
  return [ui.cats, list];
}

export function paintPreWave(dj) {
  const { pre, ui } = dj;
  if (!pre.track || ui.preBar.hidden) return;
  const canvas = ui.preWave;
  const width = Math.round(canvas.clientWidth * devicePixelRatio);
  const height = Math.round(26 * devicePixelRatio);
  if (canvas.width !== width || canvas.height !== height) Object.assign(canvas, { width, height });
  const context = canvas.getContext('2d');
  context.clearRect(0, 0, width, height);
  if (!pre.len) return;
  const playedX = (pre.pos / pre.len) * width;
  for (let x = 0; x < width; x++) {
    let peak = 0.15;
    if (pre.peaks?.length) {
      const from = Math.floor((x / width) * pre.peaks.length);
      const to = Math.max(from + 1, Math.floor(((x + 1) / width) * pre.peaks.length));
      peak = 0;
      for (let i = from; i < to; i++) peak = Math.max(peak, pre.peaks[i] ?? 0);
    }
    const bar = Math.max(1, peak * (height / 2 - 1));
    context.fillStyle = x < playedX ? '#a184ff' : '#4a5368';
    context.fillRect(x, height / 2 - bar, 1, bar * 2);
  }
}
