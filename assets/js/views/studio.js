// The studio screen: library, decks, transport and rundown, the outputs, coming-up list and cart
// wall on the right, and the mixer across the bottom.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { frameLoop, h } from '../ui.js';
import { deckCards } from './studio/deck-cards.js';
import { libraryPanel } from './studio/library-panel.js';
import { rundownPanel } from './studio/rundown-panel.js';
import { cartWall } from './studio/cart-wall.js';
import { mixerRow } from './studio/mixer.js';
import { comingUpPanel, goLive, outputsPanel, stopLive } from './studio/outputs-panel.js';
import { transport } from './studio/transport.js';

export { CART_COLORS } from './studio/colors.js';
export { deckCards } from './studio/deck-cards.js';

const ETA_REFRESH_MS = 1000;

export class StudioView {
  /** The cart bank shown; the F-keys fire its pads. */
  bank = 0;
  // Each part of the right column and the mixer adds what it redraws after a snapshot (given
  // `force` when the screen is shown again) to `redraws`, and what moves with the meters to
  // `frameDraws`, which runs about 30 times a second while the screen is shown.
  frameDraws = [];
  redraws = [];
  #etaAt = 0;

  constructor(app) {
    this.app = app;
  }

  mount() {
    const { app } = this;
    this.library = libraryPanel(app);
    const onAir = h('section', { class: 'deck solvane', 'aria-label': t('On air') });
    const next = h('section', { class: 'deck next', 'aria-label': t('Next') });
    this.decks = deckCards(app, onAir, next);
    this.transport = transport(app);
    this.rundown = rundownPanel(app);
    const outputs = outputsPanel(app);
    const comingUp = comingUpPanel(app);
    const carts = cartWall(app, this);
    this.right = h('div', { class: 'right' }, outputs.root, comingUp.root, carts.root);
    this.mixer = h('div', { class: 'mixer' });
    const mixer = mixerRow(app, this.mixer);
    this.redraws.push(outputs.render, mixer.render);
    this.frameDraws.push(mixer.frame, carts.tick, comingUp.tick);
    const root = h(
      'section',
      { class: 'studio', 'aria-label': t('Studio') },
      this.library.root,
      h(
        'div',
        { class: 'center' },
        h('div', { class: 'decks' }, onAir, next),
        this.transport.root,
        this.rundown.root,
      ),
      this.right,
      this.mixer,
    );

    app.on('studio', () => this.redraw());
    app.on('library', () => this.library.refilter());
    app.on('library:progress', (progress) => this.library.showProgress(progress));
    app.on('playlists', () => this.library.paintPlaylists());
    app.on('carts', () => carts.render());
    app.on('upcoming', () => comingUp.render());
    carts.render();
    comingUp.render();
    this.library.refilter();
    this.redraw(true);
    frameLoop(root, (now) => this.#frame(now));
    api.quiet('cart:preload', { bank: 0 });
    return root;
  }

  goLive() {
    return goLive(this.app);
  }

  stopLive() {
    return stopLive();
  }

  enter() {
    this.library.refresh();
    this.redraw(true);
  }

  redraw(force = false) {
    this.decks.render(force);
    this.rundown.render();
    this.transport.render();
    for (const redraw of this.redraws) redraw(force);
  }

  #frame(now) {
    this.decks.tick();
    for (const draw of this.frameDraws) draw(now);
    if (now - this.#etaAt >= ETA_REFRESH_MS) {
      this.#etaAt = now;
      this.rundown.refreshTimes();
      this.decks.refreshEta();
    }
  }
}
