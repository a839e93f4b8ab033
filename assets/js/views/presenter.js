// The presenter's touch screen: the show as it airs, big faders, ON AIR buttons, talk-over, the
// transport, callers, commercial breaks, a record button, what is up next and the jingle pads.
// Everything is sized for fingers, and a stop takes a double tap.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { choices, frameLoop, h, holdable, icon, setOn, toast } from '../ui.js';
import { breaksPanel } from './presenter/breaks-panel.js';
import { callersPanel } from './presenter/callers.js';
import { faderRow } from './presenter/fader-row.js';
import { jinglesPanel } from './presenter/jingles.js';
import { recordButton } from './presenter/record-button.js';
import { upNextPanel } from './presenter/up-next.js';
import { deckCards } from './studio/deck-cards.js';
import { pauseButton } from './studio/transport.js';

const DOUBLE_TAP_MS = 800;
const TAP_AGAIN_TOAST_MS = 900;
const ETA_REFRESH_MS = 1000;

export class PresenterView {
  /** The jingle bank shown; the F-keys fire its pads. */
  bank = 0;
  #stopTapAt = 0;
  #etaAt = 0;

  constructor(app) {
    this.app = app;
  }

  /** A presenter may do what the settings allow, and by default all but stop and automation. */
  allowed = (key) => {
    const given = this.app.state.settings?.permissions?.presenter?.[key];
    return given ?? !['stop', 'automation'].includes(key);
  };

  mount() {
    const { app } = this;
    const onAir = h('section', { class: 'deck solvane', 'aria-label': t('On air') });
    const next = h('section', { class: 'deck next', 'aria-label': t('Next') });
    this.decks = deckCards(app, onAir, next);
    this.pause = pauseButton(app);
    const transport = h(
      'div',
      { class: 'p-transport' },
      h(
        'button',
        { type: 'button', class: 'bigbtn next', onclick: () => api.do('deck:next') },
        icon('next'),
        t('Play next'),
      ),
      this.pause.root,
      h(
        'button',
        { type: 'button', class: 'bigbtn stop', onclick: () => this.#tapStop() },
        icon('stop'),
        t('Stop'),
      ),
    );
    this.faders = faderRow(app);
    this.duckMode = choices(
      app.s.mix?.duck?.mode,
      [
        ['voice', t('Voice auto')],
        ['mic', t('Mic open')],
        ['manual', t('Manual')],
      ],
      (mode) => api.do('mix:set', { duck: { mode } }),
      { label: t('Talk-over mode') },
    );
    this.hold = holdable(
      h('button', { type: 'button', class: 'btn p-hold' }, icon('mic'), t('HOLD TO TALK')),
      (on) => api.quiet('talkover:set', { on }),
    );
    this.record = recordButton(app, () => this.allowed('record'));
    this.callers = callersPanel(app);
    this.breaks = breaksPanel(app, this.allowed, this.record);
    this.upNext = upNextPanel(app);
    this.jingles = jinglesPanel(this);
    const root = h(
      'section',
      { class: 'presenter', 'aria-label': t('Presenter') },
      h('div', { class: 'p-now' }, onAir, next, transport),
      h(
        'div',
        { class: 'p-left' },
        this.faders.root,
        h(
          'div',
          { class: 'p-duck' },
          h('span', { class: 'mlabel' }, t('Talk-over')),
          this.duckMode,
          this.hold,
        ),
      ),
      h(
        'div',
        { class: 'p-right' },
        h(
          'div',
          { class: 'p-panels' },
          this.callers.root,
          this.breaks.root,
          this.upNext.root,
          this.jingles.root,
        ),
        h('div', { class: 'p-tip' }, t('Double-tap STOP to stop playback')),
      ),
    );
    app.on('studio', () => this.redraw());
    this.redraw(true);
    frameLoop(root, (now) => this.#frame(now));
    return root;
  }

  redraw(force = false) {
    const { s } = this.app;
    this.decks.render(force);
    this.pause.render();
    this.duckMode.setValue(s.mix?.duck?.mode);
    setOn(this.hold, s.talkover);
    this.faders.render();
    this.upNext.render();
    this.callers.render();
    this.record.refresh();
  }

  #tapStop() {
    const now = performance.now();
    if (this.#stopTapAt && now - this.#stopTapAt <= DOUBLE_TAP_MS) {
      this.#stopTapAt = 0;
      api.do('deck:stop');
      return;
    }
    this.#stopTapAt = now;
    toast(t('Tap STOP again to stop'), 'info', TAP_AGAIN_TOAST_MS);
  }

  #frame(now) {
    this.decks.tick();
    this.faders.frame();
    this.jingles.frame();
    this.record.frame(now);
    if (now - this.#etaAt >= ETA_REFRESH_MS) {
      this.#etaAt = now;
      this.decks.refreshEta();
    }
  }
}
