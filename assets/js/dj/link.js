// The link to the studio: the DJ mix out on /ws/dj, what is playing, the air requests and the tally.
import { t } from '../i18n.js';
import { h, toast } from '../ui.js';
import { loadNumber, save, sideGain } from './store.js';

const RETRY_MS = 2500;
const MAX_BUFFERED = 1_048_576;
const MOVING = 0.3;
const ANNOUNCE_ABOVE = 0.2;
const STAY_MS = 4000;
const STAY_NONE_MS = 10_000;
const AUDIBLE_ABOVE = 0.08;
const PEAK_AUDIBLE = 0.02;
const SILENCE_RELEASE_MS = 3000;

/** Link actions; `this` is the page's DJ object. */
export const linkActions = {
  link(on) {
    if (!on) {
      this.wantLink = false;
      this.sending = false;
      this.post({ t: 'send', on: false });
      const socket = this.socket;
      this.socket = null;
      socket?.close();
      this.tally = null;
      this.paintLink();
      return;
    }
    this.wantLink = true;
    if (this.socket && this.socket.readyState <= WebSocket.OPEN) return;
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const socket = new WebSocket(
      `${scheme}://${location.host}/ws/dj?slot=${Math.round(loadNumber('slot', 1, 1, 4))}`,
    );
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      if (socket !== this.socket) return;
      this.sending = true;
      this.announced = undefined;
      this.airSent = undefined;
      this.post({ t: 'send', on: true });
      this.paintLink();
    };
    socket.onmessage = ({ data }) => {
      if (socket !== this.socket || typeof data !== 'string') return;
      let message;
      try {
        message = JSON.parse(data);
      } catch {
        return;
      }
      if (message?.t !== 'tally') return;
      const wasOn = this.tally?.solvane === true;
      this.tally = message;
      if (message.solvane === true && !wasOn) toast(t('You are ON AIR'), 'ok', 2500);
      this.paintLink();
    };
    socket.onclose = () => {
      if (socket !== this.socket) return;
      const wasSending = this.sending;
      this.sending = false;
      this.tally = null;
      this.socket = null;
      this.post({ t: 'send', on: false });
      this.paintLink();
      if (!this.wantLink) return;
      if (wasSending) toast(t('Studio link lost — reconnecting…'), 'warn');
      setTimeout(() => this.wantLink && this.link(true), RETRY_MS);
    };
  },

  /** One block of the master mix from the engine. */
  forward(buffer) {
    const socket = this.socket;
    if (socket?.readyState === WebSocket.OPEN && socket.bufferedAmount < MAX_BUFFERED)
      socket.send(buffer);
  },

  leadScore(k) {
    return this.mix.ch[k] * sideGain(k, this.mix.xf, this.mix.curve);
  },

  announce(now = performance.now()) {
    if (this.socket?.readyState !== WebSocket.OPEN) return;
    let best = null;
    let bestScore = ANNOUNCE_ABOVE;
    this.decks.forEach((deck, k) => {
      if (!deck.len || Math.abs(deck.rate) < MOVING) return;
      const score = this.leadScore(k);
      if (score > bestScore) {
        best = k;
        bestScore = score;
      }
    });
    const candidate = best === null ? null : `${this.decks[best].track.id}|${best}`;
    if (candidate !== this.candidate) {
      this.candidate = candidate;
      this.candidateSince = now;
      return;
    }
    const stay = candidate === null ? STAY_NONE_MS : STAY_MS;
    if (now - this.candidateSince < stay || candidate === this.announced) return;
    this.announced = candidate;
    const deck = best === null ? null : this.decks[best];
    const track = deck?.track;
    const np = track
      ? {
          id: track.id,
          title: track.title ?? '',
          artist: track.artist ?? '',
          code: track.code ?? '',
          deck: best === 0 ? 'A' : 'B',
          bpm: deck.bpm || 0,
        }
      : null;
    this.socket.send(JSON.stringify({ t: 'np', np }));
    if (track) {
      this.history = [track.id, ...this.history.filter((id) => id !== track.id)];
      this.drawCategories();
      if (this.category === '#hist') this.drawRows();
    }
  },

  airHeartbeat(now = performance.now()) {
    if (!this.djcfg.autoTakeover || this.socket?.readyState !== WebSocket.OPEN) {
      this.airSent = undefined;
      this.silentSince = null;
      return;
    }
    const leads = this.decks.some(
      (deck, k) => deck.len && deck.playing && this.leadScore(k) > AUDIBLE_ABOVE,
    );
    const send = (on) => {
      if (this.airSent === on) return;
      this.airSent = on;
      this.socket.send(JSON.stringify({ t: 'air', on }));
    };
    if (leads || this.masterPk > PEAK_AUDIBLE) {
      this.silentSince = null;
      send(true);
      return;
    }
    this.silentSince ??= now;
    if (now - this.silentSince > SILENCE_RELEASE_MS) send(false);
  },

  setTakeover(patch) {
    Object.assign(this.djcfg, patch);
    this.drawTakeover();
    this.api.call('dj:takeover', patch).catch(() => {});
  },

  setSlot(slot) {
    save('slot', slot);
    if (!this.wantLink) return;
    this.link(false);
    this.link(true);
  },

  paintLink() {
    const { ui } = this;
    if (!ui.link) return;
    const state = !this.sending ? 'off' : this.tally?.solvane ? 'air' : 'linked';
    const label = { off: 'NOT LINKED', linked: 'LINKED · OFF AIR', air: 'ON AIR' }[state];
    let note;
    if (state === 'air') note = 'Your mix is going out on air now';
    else if (state === 'linked')
      note = 'The studio hears you and opens your channel when it is time';
    else note = this.wantLink ? 'Connecting to the studio…' : 'Your mix stays on this computer';
    ui.link.dataset.state = state;
    ui.linkLabel.textContent = t(label);
    ui.linkNote.textContent = t(note);
  },
};

export function buildLink(dj) {
  const { ui } = dj;
  ui.linkLabel = h('b');
  ui.linkNote = h('small', { class: 'ell' });
  ui.link = h(
    'button',
    {
      type: 'button',
      class: 'dj-link',
      title: t('Click to link or unlink from the studio'),
      onclick: () => dj.link(!dj.wantLink),
    },
    h('i', { class: 'dot' }),
    h('span', { class: 'dj-link-t' }, ui.linkLabel, ui.linkNote),
  );
  return ui.link;
}
