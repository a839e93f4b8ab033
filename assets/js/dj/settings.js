// Where the sound goes (speakers, headphones, turntable inputs) and the settings dialog.
import { t } from '../i18n.js';
import { choices, field, h, modal, sel, sw, toast } from '../ui.js';
import { controllerTab } from './controller.js';
import { DECK_COLORS, LETTERS, SR, load as stored, save } from './store.js';

const TC_DEFAULT = { on: false, dev: '', fc: 1000, rev: false };

const MODES = [
  [
    'same',
    'One headset on this computer',
    'Your mix goes to the studio; your headset hears the master, and switches to the deck you cue with the CUE button. Best for radio.',
  ],
  [
    'device',
    'A second sound card for the headphones',
    'Speakers or booth on the main output, headphones on another device (USB headset, controller headphone jack…).',
  ],
  [
    'ch34',
    'Controller sound card — headphones on outputs 3-4',
    'For controllers with one 4-channel sound card (master on 1-2, headphones on 3-4). Choose the controller as the main output above.',
  ],
  [
    'split',
    'Split one headset: left ear cue, right ear master',
    'Classic trick for a single stereo output.',
  ],
];

/** Routing and input actions; `this` is the page's DJ object. */
export const settingsActions = {
  /** Connects the engine's two outputs for the chosen headphone mode and devices. */
  async route() {
    const { context, node } = this;
    if (!context) return;
    node.disconnect();
    this.merger?.disconnect();
    this.merger = null;
    for (const element of this.deviceOuts ?? []) {
      element.pause();
      element.srcObject = null;
    }
    this.deviceOuts = [];
    const mode = stored('phones', 'same');
    this.phonesMode = mode;
    this.post({ t: 'cueSplit', on: mode === 'split' });
    const devices = storedDevices();
    const speakers = () => this.toDevice(0, devices.master, 'Could not open that output');
    let local = 'phones';
    if (mode === 'device' && devices.cue) {
      await speakers();
      await this.toDevice(1, devices.cue, 'Could not open that headphones output');
      local = 'master';
    } else if (mode === 'ch34' && context.destination.maxChannelCount >= 4) {
      this.fourChannels();
      local = 'master';
    } else {
      if (mode === 'ch34') {
        toast(t('This output has only 2 channels — headphones share it for now'), 'warn');
      }
      await speakers();
    }
    this.post({ t: 'local', v: local });
  },

  /**
   * Plays engine output `index` on a device. The context's own output serves the speakers when it
   * can choose its device (or none was chosen); otherwise a media stream feeds an audio element,
   * which can. A device that will not open leaves the speakers on the context's output.
   */
  async toDevice(index, deviceId, failure) {
    const { context, node } = this;
    const contextChooses = typeof context.setSinkId === 'function';
    if (index === 0 && (!deviceId || contextChooses)) {
      node.connect(context.destination, 0);
      return;
    }
    const stream = context.createMediaStreamDestination();
    node.connect(stream, index);
    const element = new Audio();
    element.srcObject = stream.stream;
    this.deviceOuts.push(element);
    try {
      if (typeof element.setSinkId !== 'function') throw new Error('no choice of device');
      await element.setSinkId(deviceId);
      await element.play();
    } catch {
      toast(t(failure), 'error');
      node.disconnect(stream);
      if (index === 0) node.connect(context.destination, 0);
    }
  },

  /** A controller's four-channel card: master on outputs 1-2, headphones on 3-4. */
  fourChannels() {
    const { context, node } = this;
    Object.assign(context.destination, {
      channelCount: 4,
      channelCountMode: 'explicit',
      channelInterpretation: 'discrete',
    });
    const merger = context.createChannelMerger(4);
    for (const output of [0, 1]) {
      const split = context.createChannelSplitter(2);
      node.connect(split, output);
      split.connect(merger, 0, output * 2);
      split.connect(merger, 1, output * 2 + 1);
    }
    merger.connect(context.destination);
    this.merger = merger;
  },

  /** Opens (or closes) the turntable input of deck `k`. */
  async timecode(k, setting) {
    const merged = { ...TC_DEFAULT, ...setting };
    save(`tc${k}`, merged);
    if (!(await this.audio())) return;
    this.tcInputs ??= [null, null];
    this.tcInputs[k]?.stream.getTracks().forEach((track) => track.stop());
    this.tcInputs[k]?.source.disconnect();
    this.tcInputs[k] = null;
    const deck = this.decks[k];
    if (!merged.on || !merged.dev) {
      this.post({ t: 'tc', deck: k, on: false });
      deck.underTc = false;
      return;
    }
    const stream = await navigator.mediaDevices.getUserMedia({
      audio: {
        deviceId: { exact: merged.dev },
        echoCancellation: false,
        noiseSuppression: false,
        autoGainControl: false,
        channelCount: 2,
        sampleRate: SR,
      },
    });
    const source = this.context.createMediaStreamSource(stream);
    source.connect(this.node, 0, k);
    this.tcInputs[k] = { stream, source };
    this.post({ t: 'tc', deck: k, on: true, fc: merged.fc || 1000, rev: merged.rev });
    deck.underTc = true;
  },
};

/** Device names are shown only after microphone access; the page asks for it once. */
let askedForNames = false;

async function devices() {
  if (!askedForNames) {
    askedForNames = true;
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      stream.getTracks().forEach((track) => track.stop());
    } catch {
      // names stay hidden; the ids still work
    }
  }
  const all = await navigator.mediaDevices.enumerateDevices().catch(() => []);
  const pick = (kind, fallback) =>
    all
      .filter((d) => d.kind === kind && d.deviceId !== 'default')
      .map((d) => [d.deviceId, d.label || t(fallback)]);
  return { outputs: pick('audiooutput', 'Output'), inputs: pick('audioinput', 'Input') };
}

/** The stored speaker and headphone devices; anything but an object stands for none chosen. */
function storedDevices() {
  const devices = stored('devices', {});
  return devices !== null && typeof devices === 'object' ? devices : {};
}

function audioTab(dj, lists, redraw) {
  const current = storedDevices();
  const setDevice = (name, value) => {
    // Read again: the other device may have been chosen since this tab was drawn.
    save('devices', { ...storedDevices(), [name]: value });
    if (name === 'master' && dj.context?.setSinkId) {
      dj.context.setSinkId(value).catch(() => toast(t('Could not open that output'), 'error'));
    }
    dj.route();
  };
  const mode = stored('phones', 'same');
  return h(
    'div',
    { class: 'dj-set' },
    field(
      t('Speakers / main output (what this computer plays out loud)'),
      sel(current.master ?? '', [['', t('System default')], ...lists.outputs], (v) =>
        setDevice('master', v),
      ),
    ),
    h('h3', null, t('How do you listen in the headphones?')),
    MODES.map(([value, label, note]) =>
      h(
        'label',
        { class: 'dj-mode' },
        h('input', {
          type: 'radio',
          name: 'phones',
          checked: mode === value,
          onchange: () => {
            save('phones', value);
            dj.route();
            redraw();
          },
        }),
        h('span', null, h('b', null, t(label)), h('small', { class: 'muted' }, t(note))),
      ),
    ),
    mode === 'device' &&
      field(
        t('Headphones device'),
        sel(current.cue ?? '', [['', t('— choose —')], ...lists.outputs], (v) =>
          setDevice('cue', v),
        ),
      ),
    h(
      'p',
      { class: 'muted small' },
      t(
        'The pre-listen button in the library is always headphones only — it never reaches the speakers, the studio or the stream.',
      ),
    ),
  );
}

function turntableTab(dj, lists) {
  const row = (k) => {
    const setting = { ...TC_DEFAULT, ...stored(`tc${k}`, {}) };
    const change = (patch) => {
      Object.assign(setting, patch);
      dj.timecode(k, setting).catch((error) =>
        toast(error.message || t('Could not open that input'), 'error'),
      );
    };
    return h(
      'div',
      { class: 'dj-tcrow' },
      h('b', { style: { color: DECK_COLORS[k] } }, LETTERS[k]),
      sw(setting.on, (on) => change({ on }), t('Use a turntable / CDJ')),
      sel(setting.dev, [['', t('— input —')], ...lists.inputs], (dev) => change({ dev }), {
        'aria-label': t('Timecode input'),
      }),
      sel(
        setting.fc,
        [
          [1000, 'Serato CV02 (1 kHz)'],
          [2000, 'Traktor MK2 (2 kHz)'],
        ],
        (fc) => change({ fc: Number(fc) }),
        { 'aria-label': t('Control vinyl') },
      ),
      sw(setting.rev, (rev) => change({ rev }), t('Reverse (if the track plays backwards)')),
    );
  };
  return h(
    'div',
    { class: 'dj-set' },
    h(
      'p',
      { class: 'muted' },
      t(
        'Play the decks from real turntables or CDJs with control vinyl / control CD (Serato or Traktor timecode) through a DJ sound card. The record moves the track: speed, direction and scratches. Set the sound card input to LINE (or PHONO with its preamp on).',
      ),
    ),
    row(0),
    row(1),
  );
}

function linkTab(dj) {
  return h(
    'div',
    { class: 'dj-set' },
    field(
      t('Studio channel for this DJ station'),
      sel(
        stored('slot', 1),
        [1, 2, 3, 4].map((n) => [n, t(`DJ link ${n}`)]),
        (v) => dj.setSlot(Number(v)),
      ),
      t('Use a different link number for each DJ station when two DJs work at the same time.'),
    ),
    sw(
      stored('autoLink', true) !== false,
      (on) => save('autoLink', on),
      t('Link to the studio as soon as the DJ Station opens'),
    ),
    h(
      'p',
      { class: 'muted small' },
      t(
        'The studio sees a DJ channel on its mixer and on the presenter screen, with the song you are playing. It starts off air: the studio opens it when it is your turn, and the ON AIR light at the top tells you.',
      ),
    ),
  );
}

const TABS = [
  ['audio', 'Speakers & headphones'],
  ['controller', 'Controller'],
  ['tt', 'Turntables / CDJs'],
  ['link', 'Studio link'],
];

export async function openSettings(dj, tab = 'audio') {
  const lists = await devices();
  const body = h('div', { class: 'dj-settings' });
  let current = tab;
  const draw = () => {
    const tabs = choices(
      current,
      TABS.map(([value, label]) => [value, t(label)]),
      (value) => {
        current = value;
        draw();
      },
      { kind: 'tabs' },
    );
    let content;
    if (current === 'controller') content = controllerTab(dj, draw, () => dialog.close());
    else if (current === 'tt') content = turntableTab(dj, lists);
    else if (current === 'link') content = linkTab(dj);
    else content = audioTab(dj, lists, draw);
    body.replaceChildren(tabs, content);
  };
  draw();
  const dialog = modal({
    title: t('DJ settings'),
    body,
    wide: true,
    actions: [{ label: t('Done'), kind: 'primary' }],
  });
  return dialog;
}
