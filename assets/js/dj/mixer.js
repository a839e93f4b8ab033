// The two-channel mixer: gain, EQ, filter, headphone cue, channel faders, meters, master,
// headphone knobs and the crossfader with its curve switch.
import { t } from '../i18n.js';
import { choices, h } from '../ui.js';
import { fader, knob, segMeter } from './controls.js';
import { DECK_COLORS, LETTERS, save } from './store.js';

const CHANNEL_SEGMENTS = 18;
const MASTER_SEGMENTS = 22;
/** The EQ bands, as the sound engine numbers them, and their range in dB. */
const BAND_LOW = 0;
const BAND_MID = 1;
const BAND_HIGH = 2;
const EQ_KILL_DB = -26;
const EQ_MOST_DB = 6;

/** Mixer actions; `this` is the page's DJ object. */
export const mixerActions = {
  setChannel(k, v) {
    this.mix.ch[k] = v;
    this.post({ t: 'fader', deck: k, v: v * v });
  },
  setXf(v, byHand) {
    this.mix.xf = v;
    if (byHand) this.stopXfAnimation();
    this.post({ t: 'xf', v });
  },
  setCurve(v) {
    this.mix.curve = v;
    this.post({ t: 'xcurve', v });
    this.ui.curve.setValue(v);
  },
  setCueMix(v) {
    this.mix.cueMix = v;
    save('cueMix', v);
    this.post({ t: 'cueMix', v });
  },
  setPhonesLvl(v) {
    this.mix.phonesLvl = v;
    save('phonesLvl', v);
    this.post({ t: 'phonesLvl', v });
  },
};

export function buildMixer(dj) {
  const ui = { channels: [] };
  const later = (action) => (v) => {
    dj.audio().then((ok) => ok && action(v));
  };
  /** A band of a channel's EQ, from its kill at the bottom to a small boost. */
  const eqKnob = (k, label, band) =>
    knob(label, {
      min: EQ_KILL_DB,
      max: EQ_MOST_DB,
      value: 0,
      centre: 0,
      kill: true,
      onChange: later((v) => dj.post({ t: 'eq', deck: k, band, v })),
    });
  const strip = (k) => {
    const parts = {
      gain: knob(t('GAIN'), {
        min: 0,
        max: 2,
        value: 1,
        centre: 1,
        onChange: later((v) => dj.post({ t: 'gain', deck: k, v })),
      }),
      eqh: eqKnob(k, 'HI', BAND_HIGH),
      eqm: eqKnob(k, 'MID', BAND_MID),
      eql: eqKnob(k, 'LOW', BAND_LOW),
      filt: knob(t('FILTER'), {
        min: -1,
        max: 1,
        value: 0,
        onChange: later((v) => dj.post({ t: 'filter', deck: k, v })),
      }),
    };
    parts.hp = h(
      'button',
      {
        type: 'button',
        class: 'mx-hp',
        'data-learn': `hp:${k}`,
        title: t('Listen to this deck in the headphones (pre-listen)'),
        onclick: later(() => dj.headCue(k)),
      },
      'CUE',
    );
    parts.ch = fader(t('Channel {x}', { x: LETTERS[k] }), {
      min: 0,
      max: 1,
      value: 1,
      onChange: later((v) => dj.setChannel(k, v)),
      kind: 'ch',
    });
    parts.meter = segMeter(CHANNEL_SEGMENTS);
    for (const name of ['gain', 'eqh', 'eqm', 'eql', 'filt', 'ch'])
      parts[name].dataset.learn = `${name}:${k}`;
    ui.channels[k] = parts;
    return h(
      'div',
      { class: `mx-ch mx${k}`, style: { '--dc': DECK_COLORS[k] } },
      h('div', { class: 'mx-letter' }, LETTERS[k]),
      parts.gain,
      parts.eqh,
      parts.eqm,
      parts.eql,
      parts.filt,
      parts.hp,
      h('div', { class: 'mx-faderow' }, parts.ch, parts.meter),
    );
  };
  ui.master = knob(t('MASTER'), {
    min: 0,
    max: 1.5,
    value: 1,
    centre: 1,
    onChange: later((v) => dj.post({ t: 'master', v })),
  });
  ui.master.dataset.learn = 'master';
  ui.cueMix = knob(t('CUE ◂▸ MIX'), {
    min: 0,
    max: 1,
    value: dj.mix.cueMix,
    centre: 0.5,
    home: 0,
    title: t('Headphones: cue or master'),
    onChange: later((v) => dj.setCueMix(v)),
  });
  ui.cueMix.dataset.learn = 'cuemix';
  ui.phones = knob(t('PHONES'), {
    min: 0,
    max: 1.5,
    value: dj.mix.phonesLvl,
    centre: 1,
    title: t('Headphones'),
    onChange: later((v) => dj.setPhonesLvl(v)),
  });
  ui.masterMeters = [segMeter(MASTER_SEGMENTS, 'm'), segMeter(MASTER_SEGMENTS, 'm')];
  ui.xf = fader(t('Crossfader'), {
    min: -1,
    max: 1,
    value: 0,
    detent: 0,
    horizontal: true,
    kind: 'xf',
    onChange: later((v) => dj.setXf(v, true)),
  });
  ui.xf.dataset.learn = 'xf';
  ui.curve = choices(
    'smooth',
    [
      ['smooth', t('MIX'), t('Smooth')],
      ['cut', t('SCRATCH'), t('Scratch (sharp)')],
    ],
    (v) => dj.setCurve(v),
    { label: t('Crossfader curve') },
  );
  const centre = h(
    'div',
    { class: 'mx-centre' },
    ui.master,
    h('div', { class: 'mx-mm' }, ui.masterMeters),
    h('div', { class: 'mx-phones' }, ui.cueMix, ui.phones),
  );
  const root = h(
    'section',
    { class: 'mixer', 'aria-label': t('Mixer') },
    h('div', { class: 'mx-top' }, strip(0), centre, strip(1)),
    h(
      'div',
      { class: 'mx-xf' },
      h('b', { style: { color: DECK_COLORS[0] } }, 'A'),
      ui.xf,
      h('b', { style: { color: DECK_COLORS[1] } }, 'B'),
      ui.curve,
    ),
  );
  ui.root = root;
  return ui;
}

export function paintMixer(dj, now) {
  const { ui } = dj;
  dj.decks.forEach((deck, k) => {
    ui.mixer.channels[k].meter.level(deck.pk, now);
    ui.mixer.channels[k].hp.classList.toggle('on', deck.headCue);
  });
  for (const meter of ui.mixer.masterMeters) meter.level(dj.masterPk, now);
}
