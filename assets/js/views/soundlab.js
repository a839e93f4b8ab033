// Sound Lab: the on-air processor and every strip's voice processing, edited live, with the gain
// reduction of each stage shown from the meters. A drawing edits a deep copy, which later snapshots
// do not replace, so a knob never jumps under the hand.
import { api } from '../api.js';
import { t } from '../i18n.js';
import {
  button,
  choices,
  confirmBox,
  field,
  fill,
  h,
  note,
  page,
  pageHead,
  promptBox,
  sel,
  spacer,
  sw,
  toast,
} from '../ui.js';
import { chain, grReadout, knob, labCard, stageSwitch, throttled } from './soundlab/controls.js';
import { offerPresets, presetNames, savePreset } from './soundlab/presets.js';

const GR_INTERVAL_MS = 150;
const REDRAW_AFTER_PRESET_MS = 200;

const copyOf = (value) => structuredClone(value ?? {});

const failed = ({ message }) => toast(message, 'error');

export class SoundLabView {
  tab = 'master';
  #timer = null;

  constructor(app) {
    this.app = app;
  }

  mount() {
    this.root = page(t('Sound Lab'), 'soundlab');
    this.draw();
    return this.root;
  }

  enter() {
    this.draw();
  }

  leave() {
    clearInterval(this.#timer);
    this.#timer = null;
  }

  select(id) {
    this.tab = id;
    this.draw();
  }

  draw() {
    const { s } = this.app;
    const strips = s?.strips ?? [];
    if (this.tab !== 'master' && !strips.some(({ id }) => id === this.tab)) this.tab = 'master';
    const tabs = choices(
      this.tab,
      [['master', t('On-air processor')], ...strips.map(({ id, name }) => [id, name])],
      (id) => this.select(id),
      { kind: 'tabs' },
    );
    const grs = [];
    const content =
      this.tab === 'master'
        ? this.#master(grs)
        : this.#strip(
            strips.find(({ id }) => id === this.tab),
            grs,
          );
    fill(
      this.root,
      pageHead(
        t('Sound Lab'),
        t(
          'Every voice gets its own gate, EQ, compressor, de-esser, warmth and leveller; the whole station then runs through AGC, a 3-band compressor, EQ, stereo width, clipper and a look-ahead limiter for a solid, heavy, consistent broadcast sound.',
        ),
      ),
      tabs,
      content,
    );
    clearInterval(this.#timer);
    // A redraw after a preset choice may come once another screen is shown.
    if (this.root.hidden) return;
    this.#timer = setInterval(() => grs.forEach((show) => show()), GR_INTERVAL_MS);
  }

  #redrawSoon() {
    setTimeout(() => this.draw(), REDRAW_AFTER_PRESET_MS);
  }

  #master(grs) {
    const { app } = this;
    const cfg = copyOf(app.s.master);
    const send = throttled(() => api.call('master:set', { cfg }).catch(failed));
    const gr = (read) => {
      const readout = grReadout(t('GR'), t('dB'));
      grs.push(() => readout.show(read(app.meters?.m)));
      return readout.root;
    };
    const presets = sel(
      app.s.masterPreset,
      presetNames(app.state.presets, 'master'),
      async (preset) => {
        await api.do('master:set', { preset }, `${t('Sound')}: ${preset}`);
        this.#redrawSoon();
      },
      { 'aria-label': t('Preset') },
    );
    const save = async () => {
      const name = await promptBox(
        t('Save processor preset'),
        t('Preset name'),
        t('My Station Sound'),
      );
      if (!name) return;
      if (await savePreset(app, 'master', name, copyOf(cfg), t('Preset saved'))) {
        offerPresets(presets, app.state.presets, 'master');
      }
    };
    const agc = (cfg.agc ??= {});
    const bands = (cfg.bands ??= [{}, {}, {}]);
    const eq = (cfg.eq ??= {});
    const bass = (eq.bass ??= {});
    const air = (eq.air ??= {});
    const clip = (cfg.clip ??= {});
    const limiter = (cfg.limiter ??= {});
    const xover = (cfg.xover ??= [200, 3000]);
    const bandCard = (title, band, index) =>
      labCard(
        title,
        gr((m) => m?.bands?.[index]),
        knob(t('Threshold'), band, 'threshold', [-50, 0, 1, 'dB'], send),
        knob(t('Ratio'), band, 'ratio', [1, 12, 0.1, ':1'], send),
        knob(t('Attack'), band, 'attack', [1, 200, 1, 'ms'], send),
        knob(t('Release'), band, 'release', [20, 1000, 10, 'ms'], send),
        knob(t('Band level'), band, 'gain', [-12, 12, 0.5, 'dB'], send),
      );
    return h(
      'div',
      { class: 'lab' },
      h(
        'div',
        { class: 'row labbar' },
        field(t('Preset'), presets),
        spacer(),
        button(t('Save as preset'), save, { icon: 'save' }),
      ),
      chain([
        t('Program'),
        t('AGC'),
        t('3-band'),
        t('EQ'),
        t('Width'),
        t('Clipper'),
        t('Limiter'),
        t('Stream + monitor'),
      ]),
      h(
        'div',
        { class: 'labcards' },
        labCard(
          t('Slow AGC (levelling)'),
          [stageSwitch(agc, send, null), gr((m) => m?.agc)],
          knob(t('Threshold'), agc, 'threshold', [-50, 0, 1, 'dB'], send),
          knob(t('Ratio'), agc, 'ratio', [1, 10, 0.1, ':1'], send),
          knob(t('Attack'), agc, 'attack', [10, 1000, 10, 'ms'], send),
          knob(t('Release'), agc, 'release', [100, 3000, 10, 'ms'], send),
          knob(t('Make-up'), agc, 'makeup', [0, 20, 0.5, 'dB'], send),
        ),
        bandCard(t('Low band'), bands[0], 0),
        bandCard(t('Mid band'), bands[1], 1),
        bandCard(t('High band'), bands[2], 2),
        labCard(
          t('Crossover & tone'),
          null,
          knob(t('Low / Mid'), xover, 0, [60, 500, 5, 'Hz'], send),
          knob(t('Mid / High'), xover, 1, [1500, 10000, 50, 'Hz'], send),
          knob(t('Bass boost'), bass, 'g', [-6, 10, 0.5, 'dB'], send),
          knob(t('Bass frequency'), bass, 'f', [40, 200, 1, 'Hz'], send),
          knob(t('Air / presence'), air, 'g', [-6, 10, 0.5, 'dB'], send),
          knob(t('Stereo width'), cfg, 'width', [0, 2, 0.05, '×'], send),
        ),
        labCard(
          t('Clipper & limiter'),
          [stageSwitch(limiter, send, null), gr((m) => m?.lim)],
          knob(t('Clipper drive'), clip, 'drive', [0, 12, 0.5, 'dB'], send),
          knob(t('Clipper amount'), clip, 'mix', [0, 1, 0.05, ''], send),
          knob(t('Limiter drive'), limiter, 'drive', [-6, 15, 0.5, 'dB'], send),
          knob(t('Ceiling'), limiter, 'ceiling', [-6, 0, 0.1, 'dBFS'], send),
          knob(t('Release'), limiter, 'release', [20, 800, 10, 'ms'], send),
        ),
      ),
    );
  }

  #strip(strip, grs) {
    const { app } = this;
    const copy = copyOf(strip);
    const proc = (copy.proc ??= {});
    const { id } = copy;
    const send = throttled(() => {
      const patch = { trim: copy.trim, phase: copy.phase, pan: copy.pan, vox: copy.vox, proc };
      api.call('strip:set', { id, patch }).catch(failed);
    });
    const builtIn = Object.keys(app.state.presets?.mic ?? {});
    const presets = sel(
      copy.preset,
      presetNames(app.state.presets, 'mic'),
      async (preset) => {
        const patch = { preset };
        if (!builtIn.includes(preset)) patch.proc = app.state.presets.custom?.mic?.[preset];
        await api.do('strip:set', { id, patch }, `${copy.name}: ${preset}`);
        this.#redrawSoon();
      },
      { 'aria-label': t('Voice preset') },
    );
    const roles = [
      ['mic', t('Microphone (ducks music)')],
      ['line', t('Line / instrument (no ducking)')],
      ['remote', t('Remote / OB')],
    ];
    const role = sel(
      copy.role || 'mic',
      roles,
      (value) => api.do('strip:set', { id, patch: { role: value } }),
      {
        'aria-label': t('Input type'),
      },
    );
    const save = async () => {
      const name = await promptBox(
        t('Save voice preset'),
        t('Preset name'),
        `${copy.name} ${t('voice')}`,
      );
      if (!name) return;
      if (await savePreset(app, 'mic', name, copyOf(proc), t('Voice preset saved'))) {
        offerPresets(presets, app.state.presets, 'mic');
      }
    };
    const remove = async () => {
      if (
        !(await confirmBox(
          t('Remove input'),
          t('Remove "{x}" from the mixer?', { x: copy.name }),
          t('Remove'),
        ))
      )
        return;
      if ((await api.do('strip:remove', { id })) === undefined) return;
      this.select('master');
    };
    const vox = sw(
      copy.vox,
      (on) => {
        copy.vox = on;
        send();
      },
      t('Voice detection dips the music'),
    );
    const phase = sw(
      copy.phase,
      (on) => {
        copy.phase = on;
        send();
      },
      t('Invert polarity'),
    );
    const readout = grReadout(t('GR'), t('dB'));
    grs.push(() => readout.show(app.stripMeter(id)?.gr ?? 0));
    const gate = (proc.gate ??= {});
    const eq = (proc.eq ??= {});
    const [low, mid, pres, high] = ['low', 'mid', 'pres', 'high'].map((key) => (eq[key] ??= {}));
    const comp = (proc.comp ??= {});
    const deess = (proc.deess ??= {});
    const sat = (proc.sat ??= {});
    const lev = (proc.lev ??= {});
    return h(
      'div',
      { class: 'lab' },
      h(
        'div',
        { class: 'row labbar wrap' },
        field(t('Voice preset'), presets),
        field(t('Input type'), role),
        vox,
        spacer(),
        button(t('Save as preset'), save, { icon: 'save' }),
        button(t('Remove input'), remove, { kind: 'danger', icon: 'trash' }),
      ),
      chain([
        t('Input'),
        t('Trim'),
        t('High-pass'),
        t('Gate'),
        t('EQ'),
        t('Compressor'),
        t('De-esser'),
        t('Warmth'),
        t('Leveller'),
        t('Fader'),
        t('ON AIR'),
      ]),
      h(
        'div',
        { class: 'labcards' },
        labCard(
          t('Input'),
          null,
          knob(t('Trim'), copy, 'trim', [-20, 30, 0.5, 'dB'], send),
          knob(t('High-pass'), proc, 'hpf', [20, 400, 5, 'Hz'], send),
          knob(t('Pan'), copy, 'pan', [-1, 1, 0.05, ''], send),
          phase,
        ),
        labCard(
          t('Noise gate'),
          stageSwitch(gate, send, null),
          knob(t('Threshold'), gate, 'threshold', [-80, -10, 1, 'dB'], send),
          knob(t('Range'), gate, 'range', [-60, 0, 1, 'dB'], send),
          knob(t('Hold'), gate, 'hold', [0, 1000, 10, 'ms'], send),
          knob(t('Release'), gate, 'release', [20, 1500, 10, 'ms'], send),
        ),
        labCard(
          t('Equaliser'),
          null,
          knob(t('Low shelf'), low, 'g', [-12, 12, 0.5, 'dB'], send),
          knob(t('Low frequency'), low, 'f', [40, 400, 5, 'Hz'], send),
          knob(t('Mud cut'), mid, 'g', [-12, 12, 0.5, 'dB'], send),
          knob(t('Mud frequency'), mid, 'f', [150, 1200, 10, 'Hz'], send),
          knob(t('Presence'), pres, 'g', [-12, 12, 0.5, 'dB'], send),
          knob(t('Presence frequency'), pres, 'f', [1500, 8000, 50, 'Hz'], send),
          knob(t('Air'), high, 'g', [-12, 12, 0.5, 'dB'], send),
        ),
        labCard(
          t('Compressor'),
          [stageSwitch(comp, send, null), readout.root],
          knob(t('Threshold'), comp, 'threshold', [-50, 0, 1, 'dB'], send),
          knob(t('Ratio'), comp, 'ratio', [1, 20, 0.1, ':1'], send),
          knob(t('Attack'), comp, 'attack', [0, 100, 1, 'ms'], send),
          knob(t('Release'), comp, 'release', [20, 1000, 10, 'ms'], send),
          knob(t('Make-up'), comp, 'makeup', [0, 24, 0.5, 'dB'], send),
        ),
        labCard(
          t('De-esser'),
          stageSwitch(deess, send, null),
          knob(t('Frequency'), deess, 'f', [3000, 11000, 100, 'Hz'], send),
          knob(t('Threshold'), deess, 'threshold', [-60, 0, 1, 'dB'], send),
          knob(t('Max reduction'), deess, 'amount', [0, 20, 0.5, 'dB'], send),
        ),
        labCard(
          t('Warmth & leveller'),
          stageSwitch(lev, send, null),
          knob(t('Warmth drive'), sat, 'drive', [0, 12, 0.5, 'dB'], send),
          knob(t('Warmth amount'), sat, 'mix', [0, 1, 0.05, ''], send),
          knob(t('Leveller ceiling'), lev, 'ceiling', [-12, 0, 0.5, 'dB'], send),
          note(
            t(
              'Warmth adds the dense “radio” body; the leveller holds peaks for a heavy, even voice.',
            ),
          ),
        ),
      ),
    );
  }
}
