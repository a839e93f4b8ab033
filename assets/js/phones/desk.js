// `PhoneDesk`: the phone lines as the studio snapshot shows them, with the buttons for each state.
// Every change goes to the studio as a request; the cards change when the next snapshot says so.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { fmt, h, note, setText, toast } from '../ui.js';
import { buildDialPad } from './dial-pad.js';
import { Headset } from './headset.js';
import { callerOf, lineCard, paintLevels } from './line-card.js';
import { MIN_DIGITS, dialable } from './numbers.js';
import { Ringer } from './ringer.js';
import { markRinging } from './ringing.js';

const TICK_MS = 1000;
const RING_TOAST_MS = 4000;
const HEADSET_ERROR_MS = 7000;

const DEFAULTS = { compact: false, ring: false, pickup: false, dialpad: true };

export class PhoneDesk {
  number = '';
  dialLine = null;
  #signature = null;
  #contacts = null;
  #cards = [];
  #picking = false;

  constructor(app, options = {}) {
    this.app = app;
    this.options = { ...DEFAULTS, ...options };
    this.el = h('div', { class: this.options.compact ? 'phd compact' : 'phd' });
    this.dialEl = h('div', { class: 'phd-dialwrap' });
    this.ringer = new Ringer();
    this.headset = new Headset(() => this.paint(true));
    app.on('studio', () => this.paint());
    app.on('phoneRing', (ring) => this.#ringToast(ring));
    setInterval(() => this.#tick(), TICK_MS);
    this.paint();
  }

  get headsetLine() {
    return this.headset.line;
  }

  #status() {
    const phones = this.app.s?.phones;
    return phones
      ? { enabled: Boolean(phones.enabled), port: phones.port, lines: phones.lines ?? [] }
      : { enabled: false, port: null, lines: [] };
  }

  paint(force = false) {
    const { enabled, port, lines } = this.#status();
    const ringing = markRinging(this.app.s?.phones);
    if (ringing && this.options.ring && this.el.isConnected) this.ringer.start();
    else this.ringer.stop();

    const signature = JSON.stringify([
      enabled,
      port,
      lines.map((line) => [
        line.state,
        line.mode,
        line.number,
        line.callerName,
        line.registered,
        line.connected,
        line.gatewayIp,
        line.pickedUp,
        line.name,
        line.last,
        line.missed,
        line.dir,
      ]),
      this.headset.line,
    ]);
    if (signature === this.#signature && !force) {
      this.#cards.forEach((card, i) => card.bars && lines[i] && paintLevels(card, lines[i]));
      return;
    }
    this.#signature = signature;

    if (!enabled) {
      this.#cards = [];
      this.el.hidden = this.options.compact;
      this.el.replaceChildren(
        !this.options.compact &&
          note(
            t(
              'Phone lines are off. The studio switches them on in Settings › Devices › Phone lines.',
            ),
          ),
      );
      this.dialEl.replaceChildren();
      return;
    }
    this.el.hidden = false;
    this.#cards = lines.map((line) => lineCard(this, line));
    this.#cards.forEach((card, i) => paintLevels(card, lines[i]));
    this.el.replaceChildren(h('div', { class: 'phd-lines' }, this.#cards));
    // Typing a number or choosing its line is never interrupted by a rebuild.
    const typing =
      this.dialEl.contains(document.activeElement) &&
      document.activeElement.matches('.phd-num, select');
    if (this.options.dialpad && !this.options.compact && !typing) buildDialPad(this, lines);
    this.#tick();
  }

  #tick() {
    for (const card of this.#cards) {
      if (card.timer) setText(card.timer, card.since ? fmt((Date.now() - card.since) / 1000) : '');
    }
  }

  /** Sends one act; a refusal becomes a toast and the result undefined. */
  async act(line, act, extra = {}) {
    const result = await api.do('phone:act', { line, act, ...extra });
    this.paint(true);
    return result;
  }

  /** Puts the headset on a line, or takes it off the line it is on. */
  async pick(status) {
    if (this.#picking) return; // a second press while the microphone opens
    if (this.headset.line === status.line) {
      this.headset.putDown();
      this.paint(true);
      return;
    }
    this.#picking = true;
    try {
      await this.headset.pick(status.line);
      if (status.mode !== 'talk') await this.act(status.line, 'talk');
      toast(t('You are talking to {x} — off air', { x: callerOf(status) }), 'ok');
    } catch (error) {
      toast(error.message, 'error', HEADSET_ERROR_MS);
    } finally {
      this.#picking = false;
    }
    this.paint(true);
  }

  dialOn(line) {
    this.dialLine = line;
    this.paint(true);
    this.dialEl.querySelector('.phd-num')?.focus();
  }

  /** The contacts for suggestions, read once; an empty list when they cannot be read. */
  contacts() {
    this.#contacts ??= api
      .call('contacts:list')
      .then((list) => (Array.isArray(list) ? list : []))
      .catch(() => []);
    return this.#contacts;
  }

  warn(text) {
    toast(text, 'warn');
  }

  info(text) {
    toast(text, 'info');
  }

  /** Dials a number from a list, on the first free line. */
  async callNumber(number) {
    const { enabled, lines } = this.#status();
    if (!enabled) return this.warn(t('Phone lines are off (Settings › Phone lines)'));
    const free = lines.find(({ state }) => state === 'idle');
    if (!free) return this.warn(t('All lines are busy'));
    const cleaned = dialable(number);
    if (cleaned.length < MIN_DIGITS) return this.warn(t('This contact has no phone number'));
    if ((await this.act(free.line, 'dial', { number: cleaned })) === undefined) return;
    this.info(t('Calling {x} on {l}…', { x: number, l: free.name }));
  }

  #ringToast({ lineName, number, name }) {
    if (!this.el.isConnected) return;
    const caller = name || number || t('Hidden number');
    toast(t('{x} is ringing: {n}', { x: lineName, n: caller }), 'info', RING_TOAST_MS);
  }
}
