// USB DJ controllers through Web MIDI: decoding messages into actions, the built-in mappings, the
// guided setup's steps and the learning of one control.
const NOTE_ON = 0x90;
const NOTE_OFF = 0x80;
const CONTROL = 0xb0;
const RELATIVE = new Set(['jog', 'jogs', 'browse']);
const LEARN_TIMEOUT_MS = 60_000;
const JOG_MESSAGES = 6;
const FADER_MESSAGES = 5;
const FADER_SPAN = 30;

function deckRows(channel, k) {
  const rows = {
    [`n:${channel}:11`]: 'play',
    [`n:${channel}:12`]: 'cue',
    [`n:${channel}:88`]: 'sync',
    [`n:${channel}:84`]: 'hp',
    [`n:${channel}:54`]: 'touch',
    [`c:${channel}:33`]: 'jog',
    [`c:${channel}:34`]: 'jogs',
    [`c:${channel}:35`]: 'jogs',
    [`c:${channel}:0`]: 'tempo',
    [`c:${channel}:19`]: 'ch',
    [`c:${channel}:4`]: 'gain',
    [`c:${channel}:7`]: 'eqh',
    [`c:${channel}:11`]: 'eqm',
    [`c:${channel}:15`]: 'eql',
    [`n:${channel}:16`]: 'loopin',
    [`n:${channel}:17`]: 'loopout',
    [`n:${channel}:77`]: 'loopexit',
  };
  return Object.fromEntries(Object.entries(rows).map(([key, action]) => [key, `${action}:${k}`]));
}

function padRows(channel, k) {
  const rows = {};
  const loops = [1, 2, 4, 8, 16, 32, 0.5, 0.25];
  for (let i = 0; i < 8; i++) {
    rows[`n:${channel}:${i}`] = `hot${i + 1}:${k}`;
    rows[`n:${channel}:${96 + i}`] = `bloop${loops[i]}:${k}`;
  }
  return rows;
}

export const PRESETS = [
  {
    id: 'ddj400',
    name: 'Pioneer DDJ-400 / DDJ-FLX4',
    match: /DDJ-?(400|FLX4)/i,
    jogEnc: 'offset',
    tpr: 720,
    tempoInvert: false,
    msgs: {
      ...deckRows(0, 0),
      ...deckRows(1, 1),
      ...padRows(7, 0),
      ...padRows(9, 1),
      'c:6:23': 'filt:0',
      'c:6:24': 'filt:1',
      'c:6:31': 'xf',
      'c:6:64': 'browse',
      'n:6:65': 'loadsel',
      'n:6:70': 'load:0',
      'n:6:71': 'load:1',
    },
  },
];

export const presetFor = (name) => PRESETS.find((preset) => preset.match.test(name ?? ''));

/** A relative movement: "offset" (64 is still) or "twos" (two's complement in seven bits). */
export function decodeRelative(value, encoding) {
  if (encoding === 'twos') return value < 64 ? value : value - 128;
  return value - 64;
}

export const STEPS = [
  ['play:0', 'Press PLAY on the left deck', 'button'],
  ['cue:0', 'Press CUE on the left deck', 'button'],
  ['sync:0', 'Press SYNC on the left deck (or Skip)', 'button'],
  ['hp:0', 'Press the headphone CUE button of channel 1', 'button'],
  ['ch:0', 'Move the channel 1 volume fader all the way', 'fader'],
  ['tempo:0', 'Move the left TEMPO / pitch slider', 'fader'],
  ['jog:0', 'Turn the top of the left jog wheel (touch it and spin)', 'jog'],
  ['jogs:0', 'Turn the outer ring of the left jog wheel (or Skip)', 'jog'],
  ['gain:0', 'Turn the channel 1 TRIM / GAIN knob', 'fader'],
  ['eqh:0', 'Turn the channel 1 HI knob', 'fader'],
  ['eqm:0', 'Turn the channel 1 MID knob', 'fader'],
  ['eql:0', 'Turn the channel 1 LOW knob', 'fader'],
  ['filt:0', 'Turn the channel 1 FILTER / CFX knob (or Skip)', 'fader'],
  ['hot1:0', 'Press hot cue pad 1 on the left deck (hot cue mode)', 'button'],
  ['play:1', 'Press PLAY on the right deck', 'button'],
  ['xf', 'Move the CROSSFADER from side to side', 'fader'],
  ['load:0', 'Press LOAD for the left deck (or Skip)', 'button'],
  ['load:1', 'Press LOAD for the right deck (or Skip)', 'button'],
  ['browse', 'Turn the BROWSE knob (or Skip)', 'jog'],
].map(([action, question, kind]) => ({ action, question, kind }));

/**
 * Copies every deck-A key on PLAY A's channel to PLAY B's channel for deck B, when the two PLAY
 * keys differ only by channel. Returns whether it could.
 */
export function mirrorDeckB(msgs, playA, playB) {
  const [typeA, channelA, numberA] = (playA ?? '').split(':');
  const [typeB, channelB, numberB] = (playB ?? '').split(':');
  if (!playA || !playB || typeA !== typeB || numberA !== numberB || channelA === channelB)
    return false;
  for (const [key, action] of Object.entries(msgs)) {
    const [type, channel, number] = key.split(':');
    if (channel !== channelA || !action.endsWith(':0')) continue;
    const mirrored = `${type}:${channelB}:${number}`;
    if (!(mirrored in msgs)) msgs[mirrored] = `${action.slice(0, -2)}:1`;
  }
  return true;
}

export class Controllers {
  access = null;
  inputs = [];
  map = null;
  high = new Map();
  listeners = [];
  learning = null;
  status = 'off';

  /** `onAction(name, deck, value, isButton)`; deck is null for the mixer's own controls. */
  constructor(onAction) {
    this.onAction = onAction;
  }

  get supported() {
    return typeof navigator !== 'undefined' && typeof navigator.requestMIDIAccess === 'function';
  }

  async start() {
    if (!this.supported) {
      this.status = 'unsupported';
      this.tell();
      return false;
    }
    try {
      this.access = await navigator.requestMIDIAccess({ sysex: false });
    } catch {
      this.status = 'blocked';
      this.tell();
      return false;
    }
    this.access.onstatechange = () => this.scan();
    this.scan();
    return true;
  }

  scan() {
    const inputs = [...this.access.inputs.values()].filter(
      (input) => input.state !== 'disconnected',
    );
    for (const input of inputs) input.onmidimessage = ({ data }) => this.receive(data, input.name);
    this.inputs = inputs.map((input) => input.name);
    this.status = inputs.length ? 'on' : 'none';
    this.tell();
  }

  onChange(listener) {
    this.listeners.push(listener);
  }

  tell() {
    for (const listener of this.listeners) listener(this);
  }

  /** Lights the buttons mapped to `action` (note on with 127 or 0) on every output. */
  led(action, on) {
    if (!this.access || !this.map?.leds) return;
    for (const [key, mapped] of Object.entries(this.map.msgs ?? {})) {
      if (mapped !== action || !key.startsWith('n:')) continue;
      const [, channel, number] = key.split(':').map(Number);
      for (const output of this.access.outputs.values()) {
        try {
          output.send([NOTE_ON | channel, number, on ? 127 : 0]);
        } catch {
          // a controller that went away
        }
      }
    }
  }

  receive(data, device) {
    const [status, data1, data2 = 0] = data;
    const type = status & 0xf0;
    const channel = status & 0x0f;
    if (type !== NOTE_ON && type !== NOTE_OFF && type !== CONTROL) return;
    const isNote = type !== CONTROL;
    const key = `${isNote ? 'n' : 'c'}:${channel}:${data1}`;
    if (this.learning) {
      this.learning({ key, isNote, down: type === NOTE_ON && data2 > 0, value: data2, device });
      return;
    }
    const msgs = this.map?.msgs;
    if (!msgs) return;
    let action = msgs[key];
    let value = data2 / 127;
    if (!isNote && !action && data1 >= 32 && data1 < 64) {
      const highKey = `c:${channel}:${data1 - 32}`;
      const owner = msgs[highKey];
      if (!owner || RELATIVE.has(owner.split(':')[0])) return;
      action = owner;
      value = ((this.high.get(highKey) ?? 0) * 128 + data2) / 16383;
    } else if (!isNote && action) {
      this.high.set(key, data2);
    }
    if (!action) return;
    const [name, deckText] = action.split(':');
    const deck = deckText === undefined ? null : Number(deckText);
    if (RELATIVE.has(name)) {
      this.onAction(name, deck, decodeRelative(data2, this.map.jogEnc), false);
    } else if (isNote) {
      this.onAction(name, deck, type === NOTE_ON && data2 > 0 ? 1 : 0, true);
    } else {
      this.onAction(
        name,
        deck,
        name === 'tempo' && this.map.tempoInvert ? 1 - value : value,
        false,
      );
    }
  }
}

/**
 * Waits for one control of `kind` ("button", "fader" or "jog"). Resolves to { key, enc?, touchKey? },
 * to null when skipped, or to undefined after a minute of nothing.
 */
export function learnStep(controllers, kind) {
  return new Promise((resolve) => {
    const seen = new Map();
    let touchKey;
    const done = (result) => {
      clearTimeout(timer);
      controllers.learning = null;
      learnStep.cancel = () => {};
      resolve(result);
    };
    const timer = setTimeout(() => done(undefined), LEARN_TIMEOUT_MS);
    learnStep.cancel = () => done(null);
    /** Control changes of a fader step, per key; a 14-bit fader's low byte must not win. */
    controllers.learning = ({ key, isNote, down, value }) => {
      if (kind === 'button') {
        if ((isNote && down) || (!isNote && value > 0)) done({ key });
        return;
      }
      if (isNote) {
        if (kind === 'jog' && down) touchKey = key;
        return;
      }
      const values = seen.get(key) ?? [];
      values.push(value);
      seen.set(key, values);
      if (kind === 'jog' && values.length >= JOG_MESSAGES) {
        const edges = values.filter((v) => v < 20 || v > 108).length;
        const middle = values.filter((v) => v >= 41 && v <= 87).length;
        done({ key, enc: edges > middle ? 'twos' : 'offset', touchKey });
      } else if (kind === 'fader' && values.length >= FADER_MESSAGES) {
        const [type, channel, number] = key.split(':');
        if (
          Number(number) >= 32 &&
          Number(number) < 64 &&
          seen.has(`${type}:${channel}:${number - 32}`)
        )
          return;
        if (Math.max(...values) - Math.min(...values) > FADER_SPAN) done({ key });
      }
    };
  });
}
learnStep.cancel = () => {};
