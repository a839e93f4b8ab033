// The devices screen: sound cards and mixer inputs on the left and right, the outputs, the RDS
// encoder, the phone lines and talk-over below. It draws afresh each time it is shown and after
// its own changes, never on "studio" events, so a field is not replaced under the hand.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { phoneSettingsCard } from '../phones.js';
import { banner, caption, card, fill, h, note, page, pageHead, toast } from '../ui.js';
import { soundCards, stripTable } from './devices/inputs.js';
import { outputsCard } from './devices/outputs.js';
import { rdsCard, talkoverCard } from './devices/settings-cards.js';

const NO_DEVICES = { inputs: [], outputs: [], host: '' };

export class DevicesView {
  #drawing = 0;
  // Drawings asked for and not yet begun: the page is busy until the last one is drawn.
  #asked = 0;

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Devices'));
    this.draw();
    return this.root;
  }

  enter() {
    this.draw();
  }

  /** Draws the page again, at once or after `delayMs`; marked busy from now until it is drawn. */
  redraw(delayMs = 0) {
    this.#asked++;
    this.root.setAttribute('aria-busy', 'true');
    setTimeout(() => {
      this.#asked--;
      this.draw();
    }, delayMs);
  }

  async draw() {
    const drawing = ++this.#drawing;
    this.root.setAttribute('aria-busy', 'true');
    fill(this.root, note(t('Detecting sound cards…')));
    let lists = NO_DEVICES;
    try {
      lists = { ...NO_DEVICES, ...(await api.call('devices:list')) };
    } catch ({ message }) {
      toast(message, 'error');
    }
    // A later drawing started while this one waited for the list: it wins.
    if (drawing !== this.#drawing) return;
    const { app } = this;
    const redraw = (delayMs) => this.redraw(delayMs);
    const phones = h('div', null, card(null, note(t('Loading…'))));
    fill(
      this.root,
      pageHead(
        t('Devices'),
        t(
          'Any sound card with a Windows driver works — Behringer, Focusrite, PreSonus, Yamaha, Zoom, Steinberg, Audient, Rode, Motu and USB mixers. Every physical input becomes its own channel with full processing, so a host and four guests each get their own fader.',
        ),
      ),
      banner(
        'info',
        'mic',
        t(
          'Behringer UMC404HD and similar cards appear in Windows as pairs (e.g. “IN 1-2” and “IN 3-4”). Press “Add all channels” on each pair — Solvane splits every pair into separate mic channels.',
        ),
      ),
      h(
        'div',
        { class: 'devices' },
        h('div', { class: 'col devleft' }, soundCards(app, lists, redraw)),
        h(
          'div',
          { class: 'col devright' },
          caption(t('Mixer inputs')),
          stripTable(app, lists, redraw),
          caption(t('Outputs')),
          outputsCard(app, lists, redraw),
          caption(t('FM transmitter · RDS')),
          rdsCard(app),
          h('div', { class: 'mlabel', id: 'phones' }, t('Phone lines (GSM gateway)')),
          phones,
          caption(t('Talk-over (music dips while talking)')),
          talkoverCard(app),
        ),
      ),
    );
    if (!this.#asked) this.root.removeAttribute('aria-busy');
    this.#phoneCard(phones);
  }

  // The card stays "Loading…" until the studio has answered.
  async #phoneCard(slot) {
    fill(slot, await phoneSettingsCard(this.app, () => this.#phoneCard(slot)));
  }
}
