// The page's side of hardware controllers: choosing the mapping, turning controller actions into
// deck and mixer actions, the LEDs, the chip, the Controller tab, learn mode and the guided setup.
import { Controllers, PRESETS, STEPS, learnStep, mirrorDeckB, presetFor } from '../dj-midi.js';
import { t } from '../i18n.js';
import { $$, button, field, h, modal, sel, sw, toast } from '../ui.js';
import { livePos } from './decks.js';
import { SR, TURN_SECONDS, load as stored, save } from './store.js';

const NUDGE_PER_TICK = 0.004;
const NUDGE_MAX = 0.12;
const NUDGE_IDLE_MS = 70;
const SCRATCH_IDLE_MS = 120;
const SEEK_TICK_S = 0.01;
const RING_SEEK_TICK_S = 0.02;
const LEARN_TOAST_MS = 6000;

/** Controller actions; `this` is the page's DJ object. */
export const controllerActions = {
  startControllers() {
    this.ctl = new Controllers((name, deck, value, isButton) =>
      this.controlAction(name, deck, value, isButton),
    );
    this.jogState = [0, 1].map(() => ({
      ticks: 0,
      nudgeTimer: 0,
      scratchTimer: 0,
      scratching: false,
    }));
    this.ctl.onChange(() => {
      this.pickMap();
      this.paintChip();
    });
    this.ctl.start();
  },

  pickMap() {
    const preset = stored('ctlPreset', 'auto');
    const own = stored('ctlMap', null);
    let map = null;
    if (preset === 'custom' && own) map = own;
    else if (preset !== 'auto' && preset !== 'custom')
      map = PRESETS.find((p) => p.id === preset) ?? null;
    else if (preset === 'auto') {
      map = this.ctl.inputs.map((name) => presetFor(name)).find(Boolean) ?? own;
    }
    const learn = stored('ctlLearn', {});
    const learned = learn && typeof learn === 'object' ? learn : {};
    const leds = stored('leds', true) !== false;
    if (map) {
      map = { ...map, msgs: { ...map.msgs, ...learned }, leds, tpr: stored('tpr', map.tpr ?? 720) };
    } else if (Object.keys(learned).length) {
      map = {
        name: t('Learned controls'),
        jogEnc: stored('jogEnc', 'offset'),
        msgs: { ...learned },
        tpr: stored('tpr', 720),
        leds,
      };
    }
    this.ctl.map = map;
    for (const k of [0, 1]) this.paintLeds(k);
  },

  /** Lights the controller's buttons of deck `k` as its state says. */
  paintLeds(k) {
    const deck = this.decks[k];
    if (!this.ctl) return;
    this.ctl.led(`play:${k}`, deck.playing);
    this.ctl.led(`cue:${k}`, !deck.playing && deck.len > 0);
    this.ctl.led(`hp:${k}`, deck.headCue);
    deck.hot.forEach((hot, i) =>
      this.ctl.led(`hot${i + 1}:${k}`, deck.pad === 'hot' && hot !== null),
    );
  },

  hasTouch(k) {
    return Object.values(this.ctl.map?.msgs ?? {}).includes(`touch:${k}`);
  },

  async controlAction(name, k, value, isButton) {
    if (!(await this.audio())) return;
    if (isButton && value !== 1 && name !== 'cue' && name !== 'touch') return;
    const deck = k === null ? null : this.decks[k];
    const mixer = this.ui.mixer;
    const ch = k === null ? null : mixer.channels[k];
    switch (name) {
      case 'play':
        return this.play(k);
      case 'cue':
        return this.cueBtn(k, value === 1);
      case 'sync':
        return this.sync(k);
      case 'hp':
        return this.headCue(k);
      case 'touch':
        deck.touched = value === 1;
        return this.post({ t: 'touch', deck: k, on: deck.touched });
      case 'loopin':
        return this.loopIn(k);
      case 'loopout':
        return this.loopOut(k);
      case 'loopexit':
        return this.setLoop(k, null, deck.loopBeats);
      case 'load':
        return this.selectedTrack() && this.load(k, this.selectedTrack());
      case 'loadsel':
        return this.selectedTrack() && this.prelisten(this.selectedTrack());
      case 'browse':
        return this.moveSelection(Math.sign(value));
      case 'tempo':
        return this.setPitch(k, (2 * value - 1) * deck.range);
      case 'ch':
      case 'gain':
      case 'eqh':
      case 'eqm':
      case 'eql':
      case 'filt':
        return ch[name].setFrom01(value);
      case 'xf':
        return mixer.xf.setFrom01(value);
      case 'master':
        return mixer.master.setFrom01(value);
      case 'cuemix':
        return mixer.cueMix.setFrom01(value);
      case 'jog':
        return this.jog(k, value);
      case 'jogs':
        if (deck.playing) return this.nudgeTick(k, value);
        return this.seek(k, livePos(deck) + value * RING_SEEK_TICK_S * SR);
      default:
        if (name.startsWith('hot')) return this.padPress(k, Number(name.slice(3)) - 1);
        if (name.startsWith('bloop')) return this.loop(k, Number(name.slice(5)));
    }
  },

  jog(k, movement) {
    const deck = this.decks[k];
    const scratch = this.hasTouch(k) ? deck.touched : !deck.playing;
    if (!scratch) {
      if (deck.playing) this.nudgeTick(k, movement);
      else this.seek(k, livePos(deck) + movement * SEEK_TICK_S * SR);
      return;
    }
    const state = this.jogState[k];
    if (!this.hasTouch(k)) {
      if (!state.scratching) this.post({ t: 'touch', deck: k, on: true });
      state.scratching = true;
      clearTimeout(state.scratchTimer);
      state.scratchTimer = setTimeout(() => {
        state.scratching = false;
        this.post({ t: 'touch', deck: k, on: false });
      }, SCRATCH_IDLE_MS);
    }
    state.ticks += movement;
    queueMicrotask(() => {
      if (!state.ticks) return;
      const tpr = this.ctl.map?.tpr || 720;
      this.post({ t: 'scrub', deck: k, d: (state.ticks / tpr) * TURN_SECONDS * SR });
      state.ticks = 0;
    });
  },

  nudgeTick(k, movement) {
    const state = this.jogState[k];
    const v = Math.max(-NUDGE_MAX, Math.min(NUDGE_MAX, movement * NUDGE_PER_TICK));
    this.post({ t: 'nudge', deck: k, v });
    clearTimeout(state.nudgeTimer);
    state.nudgeTimer = setTimeout(() => this.post({ t: 'nudge', deck: k, v: 0 }), NUDGE_IDLE_MS);
  },

  paintChip() {
    const chip = this.ui.chip;
    if (!chip) return;
    const { status, inputs, map } = this.ctl;
    let state = 'dark';
    let text = t('No controller');
    let title = t('Plug in a USB DJ controller — it is detected automatically');
    if (status === 'unsupported' || status === 'blocked') {
      text = t('Controllers blocked');
      title = t('No MIDI controller found (or MIDI is blocked in this browser)');
    } else if (status === 'on' && map) {
      state = 'ok';
      text = inputs[0];
      title = t('Using: {x}', { x: map.name });
    } else if (status === 'on') {
      state = 'warn';
      text = `${inputs[0]} · ${t('not set up')}`;
      title = t('Open Settings › Controller to set it up');
    }
    chip.dataset.state = state;
    chip.title = title;
    chip.lastChild.textContent = text;
  },

  /** Learn mode: click a control on screen, then move it on the controller. */
  startLearning() {
    this.learning = true;
    document.body.classList.add('learning');
    toast(
      t('Click a control on screen, then move it on your controller. Press Esc when done.'),
      'info',
      LEARN_TOAST_MS,
    );
    const stop = (event) => {
      if (event.key !== 'Escape') return;
      document.removeEventListener('keydown', stop, true);
      document.removeEventListener('click', pick, true);
      learnStep.cancel();
      this.learning = false;
      document.body.classList.remove('learning');
      toast(t('Learning finished'), 'info');
    };
    const pick = async (event) => {
      const target = event.target.closest?.('[data-learn]');
      if (!target) return;
      event.preventDefault();
      event.stopPropagation();
      $$('.learn-wait').forEach((e) => e.classList.remove('learn-wait'));
      target.classList.add('learn-wait');
      const action = target.dataset.learn;
      const kind = action.startsWith('jog')
        ? 'jog'
        : target.matches('.kn, .fd')
          ? 'fader'
          : 'button';
      learnStep.cancel();
      const result = await learnStep(this.ctl, kind);
      target.classList.remove('learn-wait');
      if (!result) return;
      const learn = Object.fromEntries(
        Object.entries(stored('ctlLearn', {}) ?? {}).filter(([, a]) => a !== action),
      );
      learn[result.key] = action;
      if (result.touchKey) learn[result.touchKey] = `touch:${action.split(':')[1]}`;
      if (result.enc) save('jogEnc', result.enc);
      save('ctlLearn', learn);
      this.pickMap();
      this.paintChip();
      toast(t('Mapped'), 'ok');
    };
    document.addEventListener('keydown', stop, true);
    document.addEventListener('click', pick, true);
  },

  /** The guided setup: one control after another. */
  wizard() {
    const steps = STEPS.map((step) => ({ ...step }));
    const msgs = {};
    const keys = {};
    let wheelEnc;
    let browseEnc;
    let index = 0;
    let cancelled = false;
    const question = h('p', { class: 'wz-q' });
    const status = h('p', { class: 'muted small' });
    const bar = h('i');
    const { close } = modal({
      title: t('Guided controller setup'),
      body: h(
        'div',
        { class: 'wz' },
        h(
          'p',
          { class: 'muted' },
          t(
            'Do what each step says on your controller. Anything your controller doesn’t have: press Skip.',
          ),
        ),
        h('div', { class: 'wz-bar' }, bar),
        question,
        status,
      ),
      actions: [
        { label: t('Cancel'), kind: 'ghost', onClick: () => (cancelled = true) },
        { label: t('Skip'), close: false, onClick: () => learnStep.cancel() },
      ],
      onClose: () => {
        cancelled = true;
        learnStep.cancel();
      },
    });
    const run = async () => {
      while (index < steps.length && !cancelled) {
        const step = steps[index];
        bar.style.width = `${(index / steps.length) * 100}%`;
        question.textContent = t(step.question);
        status.textContent = t('Waiting for the controller…');
        const result = await learnStep(this.ctl, step.kind);
        if (cancelled) return;
        if (result) {
          status.textContent = t('Got it');
          msgs[result.key] = step.action;
          keys[step.action] = result.key;
          const deckOf = step.action.split(':')[1];
          if (result.touchKey && deckOf !== undefined) msgs[result.touchKey] = `touch:${deckOf}`;
          if (result.enc && step.action.startsWith('jog')) wheelEnc = result.enc;
          else if (result.enc) browseEnc = result.enc;
          if (step.action === 'play:1') steps.splice(index + 1, 0, ...this.deckBSteps(msgs, keys));
        }
        index++;
      }
      if (cancelled) return;
      fillPads(msgs);
      const map = {
        name: this.ctl.inputs[0] || t('Controller'),
        jogEnc: wheelEnc ?? browseEnc ?? 'offset',
        tpr: stored('tpr', 720),
        msgs,
      };
      save('ctlMap', map);
      save('ctlPreset', 'custom');
      save('ctlLearn', {});
      this.pickMap();
      this.paintChip();
      close();
      toast(t('Controller ready: {x}', { x: map.name }), 'ok');
    };
    run();
  },

  /** The steps for deck B after PLAY B: few when the controller mirrors its decks, else all. */
  deckBSteps(msgs, keys) {
    if (mirrorDeckB(msgs, keys['play:0'], keys['play:1'])) {
      const extra = [];
      if (keys['filt:0'] && !Object.values(msgs).includes('filt:1')) {
        extra.push({
          action: 'filt:1',
          question: 'Turn the channel 2 FILTER / CFX knob (or Skip)',
          kind: 'fader',
        });
      }
      if (keys['hot1:0'] && !Object.values(msgs).includes('hot1:1')) {
        extra.push({
          action: 'hot1:1',
          question: 'Press hot cue pad 1 on the right deck',
          kind: 'button',
        });
      }
      return extra;
    }
    return STEPS.filter((step) => step.action.endsWith(':0') && step.action !== 'play:0').map(
      (step) => ({
        action: `${step.action.slice(0, -2)}:1`,
        question: step.question.replace('left', 'right').replace('channel 1', 'channel 2'),
        kind: step.kind,
      }),
    );
  },

  importMapping(file) {
    return file.text().then((text) => {
      let data;
      try {
        data = JSON.parse(text);
      } catch {
        data = null;
      }
      const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
      if (!isObject(data) || (!isObject(data.map) && !isObject(data.learn))) {
        toast(t('That file is not a controller mapping'), 'error');
        return;
      }
      if (isObject(data.map)) save('ctlMap', data.map);
      if (isObject(data.learn)) save('ctlLearn', data.learn);
      save('ctlPreset', 'custom');
      this.pickMap();
      this.paintChip();
      toast(t('Mapping imported'), 'ok');
    });
  },

  exportMapping() {
    const text = JSON.stringify(
      { map: stored('ctlMap', null), learn: stored('ctlLearn', {}) },
      null,
      1,
    );
    const link = h('a', {
      href: URL.createObjectURL(new Blob([text], { type: 'application/json' })),
      download: 'solvane-dj-controller.json',
    });
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  },
};

/** Pads 2 to 8 follow pad 1 of each deck, unless mapped already. */
function fillPads(msgs) {
  for (const k of [0, 1]) {
    const key = Object.keys(msgs).find((each) => msgs[each] === `hot1:${k}`);
    if (!key) continue;
    const [type, channel, number] = key.split(':');
    for (let i = 1; i < 8; i++) {
      const next = `${type}:${channel}:${Number(number) + i}`;
      if (!(next in msgs)) msgs[next] = `hot${i + 1}:${k}`;
    }
  }
}

export function controllerChip(dj) {
  dj.ui.chip = h(
    'button',
    {
      type: 'button',
      class: 'dj-chip',
      onclick: () =>
        import('./settings.js').then(({ openSettings }) => openSettings(dj, 'controller')),
    },
    h('i', { class: 'dot' }),
    h('span'),
  );
  return dj.ui.chip;
}

export function controllerTab(dj, redraw, closeDialog) {
  const { status, inputs, map } = dj.ctl;
  const statusText = {
    unsupported: 'This browser cannot reach USB controllers. Use the Solvane DJ Station app.',
    blocked: 'Access to MIDI devices was refused. Allow it and reopen the DJ Station.',
  }[status];
  const connected = status === 'on';
  const fileInput = h('input', { type: 'file', accept: '.json,application/json', hidden: true });
  fileInput.addEventListener('change', () => {
    if (fileInput.files[0]) dj.importMapping(fileInput.files[0]).then(redraw, redraw);
  });
  const choose = (value) => {
    save('ctlPreset', value);
    dj.pickMap();
    dj.paintChip();
    redraw();
  };
  return h(
    'div',
    { class: 'dj-set' },
    h(
      'p',
      null,
      statusText
        ? t(statusText)
        : connected
          ? t('Connected: {x}', { x: inputs.join(', ') })
          : t(
              'No controller found. Plug it in with USB — no driver is needed for most controllers. It appears here automatically.',
            ),
    ),
    field(
      t('Mapping'),
      sel(
        stored('ctlPreset', 'auto'),
        [
          ['auto', t('Automatic (recognise my controller)')],
          ...PRESETS.map((p) => [p.id, p.name]),
          ['custom', t('My own setup (from the guided setup)')],
        ],
        choose,
      ),
    ),
    h(
      'p',
      { class: 'muted small' },
      map
        ? t('In use: {x}', { x: map.name })
        : t(
            'No mapping yet — run the guided setup below. It takes about two minutes and works with any controller.',
          ),
    ),
    h(
      'div',
      { class: 'row wrap' },
      connected &&
        button(
          t('Guided controller setup'),
          () => {
            closeDialog();
            dj.wizard();
          },
          { kind: 'primary sm' },
        ),
      connected &&
        button(
          t('Re-learn single controls'),
          () => {
            closeDialog();
            dj.startLearning();
          },
          { kind: 'sm' },
        ),
      button(t('Export mapping'), () => dj.exportMapping(), { kind: 'sm' }),
      button(t('Import mapping'), () => fileInput.click(), { kind: 'sm' }),
      button(
        t('Clear re-learned controls'),
        () => {
          save('ctlLearn', {});
          dj.pickMap();
          toast(t('Single-control changes cleared'), 'ok');
        },
        { kind: 'sm ghost' },
      ),
      fileInput,
    ),
    field(
      t('Jog wheel sensitivity (ticks per turn)'),
      h('input', {
        type: 'range',
        min: 180,
        max: 2880,
        step: 30,
        value: String(stored('tpr', map?.tpr ?? 720)),
        oninput: (event) => {
          save('tpr', Number(event.target.value));
          dj.pickMap();
        },
      }),
    ),
    sw(
      stored('leds', true) !== false,
      (on) => {
        save('leds', on);
        dj.pickMap();
      },
      t('Light the buttons on the controller (play, cue, pads)'),
    ),
    h(
      'p',
      { class: 'muted small' },
      t(
        'Works with Pioneer DDJ, Numark Mixtrack, Hercules DJControl, Reloop, Denon, Traktor (MIDI mode) and others. If Windows does not show the controller’s sound card, install the free audio driver from the maker’s website; the controls themselves need no driver.',
      ),
    ),
  );
}
