// The DJ station page: two decks, a mixer, the library browser, auto-mix and the studio link, all
// played by the page's own audio engine. Each concern lives in a module of js/dj/.
import { api } from './api.js';
import { lang, loadLang, rememberLanguage, rememberedLanguage, t, tStudio } from './i18n.js';
import { myAudio, myAudioButton } from './myaudio.js';
import { h, icon, showWholeTexts, toast, translateMarkup } from './ui.js';
import { autoMixActions, buildAutoMix } from './dj/automix.js';
import { browserActions, buildBrowser, paintPreWave } from './dj/browser.js';
import { buildDeck, deckActions, newDeck, paintDeck, paintNames, paintPads } from './dj/decks.js';
import { buildLink, linkActions } from './dj/link.js';
import { buildMixer, mixerActions, paintMixer } from './dj/mixer.js';
import { openSettings, settingsActions } from './dj/settings.js';
import { loadList, loadNumber, load as stored, SR } from './dj/store.js';
import { paintOverview, paintScroll, renderOverview, wheelZoom } from './dj/waveforms.js';
import { controllerActions, controllerChip } from './dj/controller.js';

const ANNOUNCE_EVERY_MS = 500;
const XF_KEY_STEP = 0.1;
const PAD_KEYS = {
  1: [0, 0],
  2: [0, 1],
  3: [0, 2],
  4: [0, 3],
  7: [1, 0],
  8: [1, 1],
  9: [1, 2],
  0: [1, 3],
};

class DJ {
  api = api;
  decks = [newDeck(), newDeck()];
  mix = {
    ch: [1, 1],
    xf: 0,
    curve: 'smooth',
    cueMix: loadNumber('cueMix', 0, 0, 1),
    phonesLvl: loadNumber('phonesLvl', 1, 0, 1.5),
  };
  masterPk = 0;
  library = [];
  djcfg = { autoTakeover: false, takeoverAtEnd: false };
  pre = { track: null, len: 0, pos: 0, playing: false, peaks: null, col: null };
  history = [];
  category = '';
  search = '';
  rows = [];
  selected = 0;
  decoded = new Map();
  analysed = new Map();
  analysing = new Map();
  waiting = new Map();
  worker = null;
  queue = loadList('queue').filter((id) => typeof id === 'string');
  autoMix = stored('autoMix', false) === true;
  xfTime = loadNumber('xfTime', 8, 0, 30) || 8;
  busy = false;
  xfAnimation = null;
  lastAutoTick = 0;
  loadTickets = [0, 0];
  zoom = loadNumber('zoom', 8, 3, 30);
  overviews = [null, null];
  phonesMode = stored('phones', 'same');
  context = null;
  node = null;
  starting = null;
  wantLink = false;
  socket = null;
  sending = false;
  tally = null;
  learning = false;
  ui = { decks: [] };
  startupLanguage = null;

  /** Sends a message to the engine once it runs; before that there is nothing to tell. */
  post(message, transfer) {
    this.node?.port.postMessage(message, transfer ?? []);
  }

  /** Starts the audio engine (once); resolves to whether it runs. */
  audio() {
    if (this.context) {
      if (this.context.state === 'suspended') this.context.resume().catch(() => {});
      return Promise.resolve(true);
    }
    if (!window.isSecureContext || typeof AudioWorkletNode === 'undefined') {
      toast(
        t(
          'This browser blocks the DJ audio engine on a plain http address. Use the Solvane DJ Station app, or open the DJ page on the studio computer.',
        ),
        'error',
        9000,
      );
      return Promise.resolve(false);
    }
    this.starting ??= this.startEngine().catch((error) => {
      this.starting = null;
      toast(error.message, 'error');
      return false;
    });
    return this.starting;
  }

  async startEngine() {
    const context = new AudioContext({ sampleRate: SR, latencyHint: 'interactive' });
    await context.audioWorklet.addModule('/ui/js/dj-worklet.js');
    const node = new AudioWorkletNode(context, 'dj-engine', {
      numberOfInputs: 2,
      numberOfOutputs: 2,
      outputChannelCount: [2, 2],
    });
    node.port.onmessage = ({ data }) => this.fromEngine(data);
    this.node = node;
    this.context = context;
    const master = stored('devices', {})?.master;
    if (master && typeof context.setSinkId === 'function') {
      await context.setSinkId(master).catch(() => toast(t('Could not open that output'), 'error'));
    }
    await this.route();
    this.decks.forEach((_, k) => {
      this.post({ t: 'fader', deck: k, v: this.mix.ch[k] ** 2 });
    });
    this.post({ t: 'xf', v: this.mix.xf });
    this.post({ t: 'xcurve', v: this.mix.curve });
    this.post({ t: 'cueMix', v: this.mix.cueMix });
    this.post({ t: 'phonesLvl', v: this.mix.phonesLvl });
    if (this.sending) this.post({ t: 'send', on: true });
    for (const k of [0, 1]) {
      const setting = stored(`tc${k}`, null);
      if (setting?.on)
        this.timecode(k, setting).catch((error) =>
          toast(error.message || t('Could not open that input'), 'error'),
        );
    }
    if (context.state === 'suspended') await context.resume().catch(() => {});
    return true;
  }

  fromEngine(message) {
    if (message.t === 'state') {
      this.takeState(message);
      // A hidden window gets no animation frames: auto-mix must not wait for them.
      const now = performance.now();
      this.stepXfAnimation(now);
      this.autoTick();
    } else if (message.t === 'pcm') {
      this.forward(message.b);
    } else if (message.t === 'end') {
      if (message.deck === 'pre') {
        this.pre.playing = false;
        this.paintPre();
      } else {
        this.decks[message.deck].playing = false;
        this.paintLeds(message.deck);
      }
    }
  }

  frame(now) {
    for (const k of [0, 1]) {
      paintDeck(this, k, now);
      paintPads(this, k);
      paintOverview(this, k, now);
    }
    paintScroll(this, now);
    paintMixer(this, now);
    paintPreWave(this);
    this.stepXfAnimation(now);
    this.autoTick();
  }

  onKey(event, down) {
    const target = event.target;
    if (event.repeat || this.learning) return;
    if (target.closest?.('input, textarea, select, [contenteditable]')) return;
    if (document.querySelector('#modalRoot .scrim')) return;
    const key = event.key;
    const act = async (action) => {
      event.preventDefault();
      if (await this.audio()) action();
    };
    if (!down) {
      if (key === 'q') this.cueBtn(0, false);
      if (key === 'o') this.cueBtn(1, false);
      return;
    }
    if (key === 'q') act(() => this.cueBtn(0, true));
    else if (key === 'o') act(() => this.cueBtn(1, true));
    else if (key === 'w') act(() => this.play(0));
    else if (key === 'p') act(() => this.play(1));
    else if (Object.hasOwn(PAD_KEYS, key)) act(() => this.padPress(...PAD_KEYS[key]));
    else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      act(() => {
        const v = Math.max(
          -1,
          Math.min(1, this.mix.xf + (key === 'ArrowLeft' ? -XF_KEY_STEP : XF_KEY_STEP)),
        );
        this.setXf(v, true);
        this.ui.mixer.xf.set(v);
      });
    } else if (key === 'ArrowUp' || key === 'ArrowDown')
      act(() => this.moveSelection(key === 'ArrowUp' ? -1 : 1));
    else if (key === 'Enter') {
      const track = this.selectedTrack();
      if (track) act(() => this.load(this.firstFreeDeck(), track));
    }
  }

  build() {
    const main = document.getElementById('dj');
    this.ui.scroll = h('canvas', {
      class: 'dj-scroll',
      title: t('Scroll to zoom'),
      'aria-hidden': 'true',
    });
    this.ui.scroll.addEventListener('wheel', (event) => wheelZoom(this, event));
    this.ui.decks = [buildDeck(this, 0), buildDeck(this, 1)];
    this.ui.mixer = buildMixer(this);
    const decks = h(
      'div',
      { class: 'dj-decks' },
      this.ui.decks[0].root,
      this.ui.mixer.root,
      this.ui.decks[1].root,
    );
    const browser = h('div', { class: 'dj-browser' }, buildBrowser(this), buildAutoMix(this));
    main.replaceChildren(h('div', { class: 'dj-wave' }, this.ui.scroll), decks, browser);
    main.removeAttribute('aria-busy');
    main.setAttribute('aria-label', t('DJ Station'));
    for (const k of [0, 1]) {
      paintNames(this, k);
      paintPads(this, k);
      renderOverview(this, k);
    }
    this.drawCategories();
    this.drawRows();
    this.drawQueue();
    new ResizeObserver(() => [0, 1].forEach((k) => renderOverview(this, k))).observe(main);
    const loop = (now) => {
      this.frame(now);
      requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  }

  buildTop() {
    const clock = h('span', { class: 'dj-clock num' });
    const tick = () => {
      const now = new Date();
      clock.textContent = [now.getHours(), now.getMinutes(), now.getSeconds()]
        .map((n) => String(n).padStart(2, '0'))
        .join(':');
    };
    tick();
    setInterval(tick, 1000);
    const fullscreen = () =>
      (document.fullscreenElement
        ? document.exitFullscreen()
        : document.documentElement.requestFullscreen()
      ).catch(() => {});
    document.getElementById('djTop').replaceChildren(
      controllerChip(this),
      h(
        'button',
        { type: 'button', class: 'btn sm', onclick: () => openSettings(this, 'audio') },
        icon('sliders'),
        t('Settings'),
      ),
      h(
        'button',
        {
          type: 'button',
          class: 'btn sm icon ghost',
          title: t('Full screen'),
          'aria-label': t('Full screen'),
          onclick: fullscreen,
        },
        icon('expand'),
      ),
      clock,
    );
    if (this.role && this.role !== 'studio') {
      document.getElementById('djTop').prepend(myAudioButton());
      myAudio.restore(this.role);
    }
    document.getElementById('djLink').replaceChildren(buildLink(this));
    this.paintLink();
  }

  /** What keeps the page from starting, in this computer's language until the studio's is known. */
  async showTrouble(words) {
    await this.startupLanguage;
    if (this.ui.mixer) return;
    const reason = h('p', {}, `${t('Startup error')}: ${tStudio(words)}`);
    const hint = h('p', {}, t('This page starts by itself as soon as the studio lets it'));
    const alert = h('div', { class: 'dj-fail', role: 'alert' }, reason, hint);
    document.getElementById('dj').replaceChildren(alert);
  }

  async boot() {
    // Fetched at once: a studio that goes away while the page starts could not give it later.
    this.startupLanguage = loadLang(rememberedLanguage());
    api.connect();
    const boot = await api.firstAnswer('app:boot', (words) => this.showTrouble(words));
    const settings = boot?.settings ?? {};
    await loadLang(window.__lang && !settings.language ? window.__lang : settings.language || 'en');
    translateMarkup();
    rememberLanguage(lang);
    this.library = (boot?.library?.tracks ?? boot?.tracks ?? []).filter((track) => !track.missing);
    Object.assign(this.djcfg, settings.dj ?? {});
    this.djcfg.autoTakeover = this.djcfg.autoTakeover === true;
    this.djcfg.takeoverAtEnd = this.djcfg.takeoverAtEnd === true;
    this.role = boot?.role;
    this.build();
    this.buildTop();
    showWholeTexts();
    api.on('library:changed', async () => {
      try {
        const listing = await api.call('library:list');
        this.library = (listing?.tracks ?? []).filter((track) => !track.missing);
        this.drawCategories();
        this.drawRows();
      } catch {
        // the next change tries again
      }
    });
    document.addEventListener('keydown', (event) => this.onKey(event, true));
    document.addEventListener('keyup', (event) => this.onKey(event, false));
    document.addEventListener('pointerdown', () => this.audio(), { once: true, capture: true });
    this.startControllers();
    if (stored('autoLink', true) !== false) this.link(true);
    setInterval(() => {
      const now = performance.now();
      this.announce(now);
      this.airHeartbeat(now);
    }, ANNOUNCE_EVERY_MS);
  }
}

Object.assign(
  DJ.prototype,
  deckActions,
  mixerActions,
  browserActions,
  autoMixActions,
  linkActions,
  settingsActions,
  controllerActions,
);

const dj = new DJ();
window.__api = api;
window.__dj = dj;
dj.boot().catch((error) => {
  const main = document.getElementById('dj');
  main.removeAttribute('aria-busy');
  main.replaceChildren(h('p', { class: 'dj-fail' }, error?.message ?? String(error)));
});
