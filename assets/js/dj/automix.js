// The auto-mix playlist: the queue, and the step that lets the decks play it with crossfades.
import { plural, t } from '../i18n.js';
import { fmt, h, icon, iconButton, sel, sw, toast } from '../ui.js';
import { livePos } from './decks.js';
import { SR, save, sideGain } from './store.js';

const STEP_EVERY_MS = 200;
const LEAD_ABOVE = 0.08;
const START_MARGIN_S = 0.15;
const BUSY_TAIL_MS = 600;
const ANIMATION_MIN_MS = 300;
const BLENDS = [4, 6, 8, 10, 12, 16];
const QUEUE_DRAG_TYPE = 'text/x-solvane-queue';

/** Auto-mix actions; `this` is the page's DJ object. */
export const autoMixActions = {
  enqueue(id) {
    const track = this.library.find((each) => each.id === id);
    if (!track) return;
    this.queue.push(id);
    this.queueChanged();
    toast(t('Added to playlist: {x}', { x: track.title }), 'ok', 1400);
    if (this.queue.length === 1) this.prepare(track);
  },
  dequeue(i) {
    this.queue.splice(i, 1);
    this.queueChanged();
  },
  moveQ(from, to) {
    const inQueue = (i) => Number.isInteger(i) && i >= 0 && i < this.queue.length;
    if (!inQueue(from) || !inQueue(to)) return;
    const [id] = this.queue.splice(from, 1);
    this.queue.splice(to, 0, id);
    this.queueChanged();
  },
  clearQ() {
    this.queue = [];
    this.queueChanged();
  },
  shuffleQ() {
    const q = this.queue;
    for (let i = q.length - 1; i > 0; i--) {
      const j = Math.floor(Math.random() * (i + 1));
      [q[i], q[j]] = [q[j], q[i]];
    }
    this.queueChanged();
  },
  addShown() {
    const rows = this.rows;
    this.queue.push(...rows.map((track) => track.id));
    this.queueChanged();
    toast(
      plural(rows.length, 'Added {n} track to the playlist', 'Added {n} tracks to the playlist'),
      'ok',
    );
  },
  queueChanged() {
    save('queue', this.queue);
    this.drawQueue();
    this.drawRows();
  },
  peekNext() {
    return this.queue.find((id) => this.library.some((track) => track.id === id));
  },
  takeNext() {
    const id = this.peekNext();
    if (id === undefined) return undefined;
    this.queue.splice(0, this.queue.indexOf(id) + 1);
    this.queueChanged();
    return this.library.find((track) => track.id === id);
  },
  setXfTime(seconds) {
    const n = Number(seconds);
    this.xfTime = Math.min(30, Math.max(0, !n || !Number.isFinite(n) ? 8 : n));
    save('xfTime', this.xfTime);
  },
  async toggleAutoMix(on) {
    this.autoMix = on;
    save('autoMix', on);
    this.busy = false;
    this.stopXfAnimation();
    this.drawQueue();
    if (!on) return;
    toast(t('Auto-mix on — the DJ decks play the playlist on their own'), 'ok');
    if (await this.audio()) this.autoTick(true);
  },
  stopXfAnimation() {
    this.xfAnimation = null;
  },
  /** Moves the crossfader; called with every frame and every engine report. */
  stepXfAnimation(now) {
    const a = this.xfAnimation;
    if (!a) return;
    const share = Math.min(1, (now - a.start) / Math.max(ANIMATION_MIN_MS, a.duration));
    const v = a.from + (a.to - a.from) * share;
    this.mix.xf = v;
    this.post({ t: 'xf', v });
    this.ui.mixer.xf.set(v);
    if (share >= 1) this.xfAnimation = null;
  },
  /** One auto-mix step, at most every 200 ms. */
  async autoTick(force) {
    const now = performance.now();
    if (!this.autoMix || !this.context || this.busy) return;
    if (!force && now - this.lastAutoTick < STEP_EVERY_MS) return;
    this.lastAutoTick = now;
    const playing = this.decks.map((deck) => deck.len > 0 && deck.playing);
    if (!playing[0] && !playing[1]) {
      if (this.peekNext() === undefined) return;
      this.busy = true;
      try {
        const track = this.takeNext();
        const k = playing[0] ? 1 : 0;
        this.stopXfAnimation();
        this.setXf(k === 0 ? -1 : 1);
        this.ui.mixer.xf.set(this.mix.xf);
        if (await this.load(k, track)) this.play(k, true);
        this.prepareNext();
      } finally {
        this.busy = false;
      }
      return;
    }
    const score = (k) =>
      playing[k] ? this.mix.ch[k] * sideGain(k, this.mix.xf, this.mix.curve) : 0;
    const lead = [0, 1].filter((k) => score(k) > LEAD_ABOVE).sort((a, b) => score(b) - score(a))[0];
    if (lead === undefined || playing[1 - lead]) return;
    const deck = this.decks[lead];
    const remaining = (deck.len - livePos(deck, now)) / SR / Math.max(0.01, 1 + deck.pitch / 100);
    if (this.peekNext() === undefined || remaining > this.xfTime + START_MARGIN_S) return;
    this.busy = true;
    const other = 1 - lead;
    const seconds = Math.min(30, Math.max(1, Math.min(this.xfTime, Math.max(1, remaining))));
    let loaded = false;
    try {
      loaded = await this.load(other, this.takeNext());
      if (loaded) {
        this.play(other, true);
        this.xfAnimation = {
          from: this.mix.xf,
          to: other === 0 ? -1 : 1,
          start: performance.now(),
          duration: seconds * 1000,
        };
      }
      this.prepareNext();
    } finally {
      if (loaded) setTimeout(() => (this.busy = false), seconds * 1000 + BUSY_TAIL_MS);
      else this.busy = false;
    }
  },
  prepareNext() {
    const id = this.peekNext();
    const track = this.library.find((each) => each.id === id);
    if (track) this.prepare(track);
  },

  drawQueue() {
    const { ui } = this;
    if (!ui.queue) return;
    const byId = new Map(this.library.map((track) => [track.id, track]));
    ui.autoSwitch.querySelector('input').checked = this.autoMix;
    if (!this.queue.length) {
      ui.queue.replaceChildren(
        h(
          'p',
          { class: 'q-empty muted' },
          t(
            'Drop songs here, or press + on a track. With AUTO on, the decks mix this playlist on their own.',
          ),
        ),
      );
    } else {
      ui.queue.replaceChildren(
        ...this.queue.map((id, i) => {
          const track = byId.get(id);
          const row = h(
            'div',
            { class: `q-row${track ? '' : ' gone'}`, draggable: true },
            h('span', { class: 'q-n num' }, String(i + 1)),
            h(
              'div',
              { class: 'q-names' },
              h('div', { class: 'ell' }, track?.title ?? id),
              h(
                'small',
                { class: 'ell muted' },
                [track?.artist, fmt(track?.duration)].filter(Boolean).join(' · '),
              ),
            ),
            h(
              'button',
              {
                type: 'button',
                class: 'br-b pre',
                title: t('Listen in the headphones'),
                'aria-label': t('Pre-listen'),
                onclick: () => track && this.prelisten(track),
              },
              icon('ear'),
            ),
            h(
              'button',
              {
                type: 'button',
                class: 'br-b',
                'aria-label': t('Move up'),
                onclick: () => this.moveQ(i, i - 1),
              },
              icon('up'),
            ),
            h(
              'button',
              {
                type: 'button',
                class: 'br-b',
                'aria-label': t('Move down'),
                onclick: () => this.moveQ(i, i + 1),
              },
              icon('down'),
            ),
            h(
              'button',
              {
                type: 'button',
                class: 'br-b',
                'aria-label': t('Remove'),
                onclick: () => this.dequeue(i),
              },
              icon('x'),
            ),
          );
          row.addEventListener('dragstart', (event) =>
            event.dataTransfer.setData(QUEUE_DRAG_TYPE, String(i)),
          );
          const reordering = (event) => event.dataTransfer.types.includes(QUEUE_DRAG_TYPE);
          row.addEventListener('dragover', (event) => reordering(event) && event.preventDefault());
          // A track from the library dropped on a row is left to the panel, which appends it.
          row.addEventListener('drop', (event) => {
            if (reordering(event))
              this.moveQ(Number(event.dataTransfer.getData(QUEUE_DRAG_TYPE)), i);
          });
          return row;
        }),
      );
    }
    const total = this.queue.reduce((sum, id) => sum + (byId.get(id)?.duration ?? 0), 0);
    const next = byId.get(this.peekNext());
    ui.queueFoot.replaceChildren(
      h(
        'span',
        null,
        this.queue.length
          ? t('{n} in queue · {d}', { n: this.queue.length, d: fmt(total) })
          : t('Playlist empty'),
      ),
      this.autoMix && next && h('span', { class: 'ell q-next' }, t('Next: {x}', { x: next.title })),
    );
    ui.shuffle.disabled = this.queue.length < 2;
    this.drawTakeover();
  },

  drawTakeover() {
    const { ui, djcfg } = this;
    const note = t(
      'When on, the schedule fades out and your mix goes on air as soon as you start playing, and comes back when you stop.',
    );
    ui.takeover.replaceChildren(
      h(
        'div',
        { class: 'q-takeover-row' },
        sw(
          djcfg.autoTakeover,
          (v) => this.setTakeover({ autoTakeover: v }),
          t('Take over the schedule when I play'),
        ),
        djcfg.autoTakeover &&
          sel(
            djcfg.takeoverAtEnd ? 'end' : 'now',
            [
              ['now', t('Right away')],
              ['end', t('After the song')],
            ],
            (v) => this.setTakeover({ takeoverAtEnd: v === 'end' }),
          ),
      ),
      h('p', { class: 'q-note muted small' }, note),
    );
    ui.takeover.title = note;
  },
};

export function buildAutoMix(dj) {
  const { ui } = dj;
  ui.autoSwitch = sw(dj.autoMix, (on) => dj.toggleAutoMix(on), t('AUTO'));
  ui.queue = h('div', { class: 'q-list' });
  ui.queueFoot = h('div', { class: 'q-foot small muted' });
  ui.takeover = h('div', { class: 'q-takeover' });
  // The tools keep one line in every language beside the decks: the shuffle says its name as
  // a tooltip, as the clear button does.
  ui.shuffle = iconButton('shuffle', t('Shuffle'), () => dj.shuffleQ(), { kind: 'sm' });
  const blend = sel(
    dj.xfTime,
    BLENDS.map((s) => [s, `${s} s`]),
    (v) => dj.setXfTime(v),
    { title: t('Blend time'), 'aria-label': t('Blend time') },
  );
  const panel = h(
    'section',
    { class: 'automix', 'aria-label': t('Auto-mix playlist') },
    h(
      'div',
      { class: 'q-head' },
      h('b', null, t('AUTO-MIX PLAYLIST')),
      h('span', { class: 'grow' }),
      ui.autoSwitch,
    ),
    h(
      'div',
      { class: 'q-tools' },
      h('label', { class: 'small muted' }, t('Blend'), blend),
      h(
        'button',
        {
          type: 'button',
          class: 'btn sm',
          title: t('Add the tracks shown on the left'),
          onclick: () => dj.addShown(),
        },
        '+ ',
        t('List'),
      ),
      ui.shuffle,
      iconButton('trash', t('Clear'), () => dj.clearQ()),
    ),
    ui.queue,
    ui.queueFoot,
    ui.takeover,
  );
  dj.dropTarget(panel, (track) => dj.enqueue(track.id));
  return panel;
}
