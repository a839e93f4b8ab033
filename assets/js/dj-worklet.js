// The DJ station's sound: two decks, the mixer, the headphone bus, the pre-listen player and the
// turntable readers, on the audio thread. The page drives it only by messages; nothing here
// allocates per sample, and per block only the reports and the studio blocks.
const SR = 48000;
const BAND_LOW = 0;
const BAND_MID = 1;
const BAND_HIGH = 2;
const KILL_DB = -26;
const KILLED_DB = -60;
const EQ_Q = 0.7;
const FILTER_Q = 0.9;
const FILTER_DEAD_ZONE = 0.02;
const REPORT_FRAMES = 1600;
const SEND_FRAMES = 2048;
const LIMIT = 0.98;
const HAND_REACH_SECONDS = 0.015;
const HAND_MAX_SPEED = 8;
const SLEW_SCALE = 44;
const SLEW = { turntable: 0.01, hand: 0.02, motorOn: 0.0009, motorOff: 0.0006 };
const RATE_SNAP = 0.0001;
const MAX_BLOCK = 4096;

/** One second-order section in transposed direct form II, for a stereo pair. */
export class Biquad {
  b0 = 1;
  b1 = 0;
  b2 = 0;
  a1 = 0;
  a2 = 0;
  l1 = 0;
  l2 = 0;
  r1 = 0;
  r2 = 0;

  /** `type` is "lowshelf", "highshelf", "peaking", "lowpass" or "highpass"; the state is kept. */
  set(type, frequency, q, db = 0) {
    const a = 10 ** (db / 40);
    const w = (2 * Math.PI * Math.min(frequency, 0.45 * SR)) / SR;
    const cos = Math.cos(w);
    const alpha = Math.sin(w) / (2 * q);
    const shelf = 2 * Math.sqrt(a) * alpha;
    let b0, b1, b2, a0, a1, a2;
    if (type === 'lowshelf') {
      b0 = a * (a + 1 - (a - 1) * cos + shelf);
      b1 = 2 * a * (a - 1 - (a + 1) * cos);
      b2 = a * (a + 1 - (a - 1) * cos - shelf);
      a0 = a + 1 + (a - 1) * cos + shelf;
      a1 = -2 * (a - 1 + (a + 1) * cos);
      a2 = a + 1 + (a - 1) * cos - shelf;
    } else if (type === 'highshelf') {
      b0 = a * (a + 1 + (a - 1) * cos + shelf);
      b1 = -2 * a * (a - 1 + (a + 1) * cos);
      b2 = a * (a + 1 + (a - 1) * cos - shelf);
      a0 = a + 1 - (a - 1) * cos + shelf;
      a1 = 2 * (a - 1 - (a + 1) * cos);
      a2 = a + 1 - (a - 1) * cos - shelf;
    } else if (type === 'peaking') {
      b0 = 1 + alpha * a;
      b1 = -2 * cos;
      b2 = 1 - alpha * a;
      a0 = 1 + alpha / a;
      a1 = -2 * cos;
      a2 = 1 - alpha / a;
    } else if (type === 'lowpass') {
      b0 = (1 - cos) / 2;
      b1 = 1 - cos;
      b2 = (1 - cos) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cos;
      a2 = 1 - alpha;
    } else {
      b0 = (1 + cos) / 2;
      b1 = -(1 + cos);
      b2 = (1 + cos) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cos;
      a2 = 1 - alpha;
    }
    this.b0 = b0 / a0;
    this.b1 = b1 / a0;
    this.b2 = b2 / a0;
    this.a1 = a1 / a0;
    this.a2 = a2 / a0;
  }

  /** Filters a block of both channels in place. */
  run(left, right, n) {
    const { b0, b1, b2, a1, a2 } = this;
    let { l1, l2, r1, r2 } = this;
    for (let i = 0; i < n; i++) {
      const x = left[i];
      const y = b0 * x + l1;
      l1 = b1 * x - a1 * y + l2;
      l2 = b2 * x - a2 * y;
      left[i] = y;
      const u = right[i];
      const v = b0 * u + r1;
      r1 = b1 * u - a1 * v + r2;
      r2 = b2 * u - a2 * v;
      right[i] = v;
    }
    this.l1 = l1;
    this.l2 = l2;
    this.r1 = r1;
    this.r2 = r2;
  }
}

/**
 * Reads the speed and direction of a control record: its stereo carrier turns a circle whose speed
 * is the platter's. Runs once per render block.
 */
export class Timecode {
  dcL = 0;
  dcR = 0;
  amp = 0;
  held = 0;
  angle = 0;
  speed = 0;

  constructor(carrier = 1000, reversed = false) {
    this.k = (2 * Math.PI * carrier) / SR;
    this.reversed = reversed;
  }

  /** Returns the signed speed for a block; `right` may be the same array as `left`. */
  read(left, right) {
    let signed = 0;
    let absolute = 0;
    let count = 0;
    const n = left.length;
    for (let i = 0; i < n; i++) {
      this.dcL += 0.0005 * (left[i] - this.dcL);
      this.dcR += 0.0005 * (right[i] - this.dcR);
      const l = left[i] - this.dcL;
      const r = right[i] - this.dcR;
      const a = Math.sqrt(l * l + r * r);
      this.amp += 0.004 * (a - this.amp);
      const angle = Math.atan2(r, l);
      let d = angle - this.angle;
      if (d > Math.PI) d -= 2 * Math.PI;
      else if (d < -Math.PI) d += 2 * Math.PI;
      this.angle = angle;
      if (a > 0.0005) {
        signed += d;
        absolute += Math.abs(d);
        count++;
      }
    }
    this.held = Math.max(this.amp, this.held * 0.9995);
    const coherent = absolute > 0 && Math.abs(signed) / absolute > 0.7;
    const loud = this.amp > Math.max(0.0008, this.held * 0.12);
    let instant = count > n / 4 && coherent && loud ? signed / count / this.k : 0;
    if (Math.abs(instant) < 0.02) instant = 0;
    this.speed += (instant - this.speed) * (Math.abs(instant - this.speed) > 0.5 ? 0.8 : 0.35);
    if (instant === 0 && Math.abs(this.speed) < 0.01) this.speed = 0;
    return this.reversed ? -this.speed : this.speed;
  }

  /** No input connected. */
  silent() {
    this.speed = 0;
    return 0;
  }
}

class Deck {
  L = null;
  R = null;
  len = 0;
  pos = 0;
  rate = 0;
  pitch = 1;
  playing = false;
  touch = false;
  tgt = null;
  nudge = 0;
  loop = null;
  gain = 1;
  fader = 1;
  eqv = [0, 0, 0];
  filtV = 0;
  cue = false;
  pk = 0;
  tc = null;
  tcRate = 0;
  eq = [new Biquad(), new Biquad(), new Biquad()];
  filter = new Biquad();
  filterOn = false;
  /** Set when the track ran out while playing; the engine reports it once per block. */
  ended = false;
  /** The block just rendered, after EQ and filter. */
  outL = new Float32Array(MAX_BLOCK);
  outR = new Float32Array(MAX_BLOCK);

  constructor() {
    this.setEq();
  }

  setEq() {
    const db = (v) => (v <= KILL_DB ? KILLED_DB : v);
    this.eq[0].set('lowshelf', 120, EQ_Q, db(this.eqv[BAND_LOW]));
    this.eq[1].set('peaking', 1000, EQ_Q, db(this.eqv[BAND_MID]));
    this.eq[2].set('highshelf', 6000, EQ_Q, db(this.eqv[BAND_HIGH]));
  }

  setFilter(v) {
    this.filtV = v;
    this.filterOn = Math.abs(v) > FILTER_DEAD_ZONE;
    if (!this.filterOn) return;
    if (v < 0) this.filter.set('lowpass', 20000 * 0.012 ** -v, FILTER_Q);
    else this.filter.set('highpass', 20 * 400 ** v, FILTER_Q);
  }

  /**
   * Renders one block into `outL` and `outR` (zeros where the deck is silent), after gain, EQ and
   * filter. Returns false when the whole block was silent and the deck did not move.
   */
  render(n) {
    const { outL, outR } = this;
    let sounding = false;
    for (let i = 0; i < n; i++) {
      if (
        this.tgt !== null &&
        !this.touch &&
        (this.playing || Math.abs(this.pos - this.tgt) <= 1)
      ) {
        this.tgt = null;
      }
      const following = this.tgt !== null && (this.touch || !this.playing);
      let wanted;
      let slew;
      if (this.tc) {
        wanted = this.tcRate;
        slew = SLEW.turntable;
      } else if (following) {
        const speed = (this.tgt - this.pos) / (SR * HAND_REACH_SECONDS);
        wanted = Math.max(-HAND_MAX_SPEED, Math.min(HAND_MAX_SPEED, speed));
        slew = SLEW.hand;
      } else {
        wanted = this.playing ? this.pitch * (1 + this.nudge) : 0;
        slew = this.playing ? SLEW.motorOn : SLEW.motorOff;
      }
      let rate = this.rate + (wanted - this.rate) * slew * SLEW_SCALE;
      if (Math.abs(wanted - rate) < RATE_SNAP) rate = wanted;
      this.rate = rate;
      if (rate === 0 && !following) {
        outL[i] = 0;
        outR[i] = 0;
        continue;
      }
      sounding = true;
      const pos = this.pos;
      const j = Math.floor(pos);
      const f = pos - j;
      outL[i] = cubic(this.L, this.len, j, f);
      outR[i] = cubic(this.R, this.len, j, f);
      this.advance(rate);
    }
    if (!sounding) return false;
    const { gain } = this;
    for (let i = 0; i < n; i++) {
      outL[i] *= gain;
      outR[i] *= gain;
    }
    for (let b = 0; b < 3; b++) this.eq[b].run(outL, outR, n);
    if (this.filterOn) this.filter.run(outL, outR, n);
    let peak = this.pk;
    for (let i = 0; i < n; i++) peak = Math.max(peak, Math.abs(outL[i]), Math.abs(outR[i]));
    this.pk = peak;
    return true;
  }

  advance(rate) {
    let pos = this.pos + rate;
    const { loop } = this;
    if (loop && rate > 0 && pos >= loop[1]) pos = loop[0] + (pos - loop[1]);
    if (pos >= this.len - 1) {
      pos = this.len - 1;
      this.rate = 0;
      if (this.playing) {
        this.playing = false;
        this.ended = true;
      }
    } else if (pos < 0) {
      pos = 0;
    }
    this.pos = pos;
  }

  /** The pre-listen player: normal speed, straight into the headphone bus. */
  renderPre(n, cueL, cueR) {
    for (let i = 0; i < n && this.playing; i++) {
      const j = Math.floor(this.pos);
      cueL[i] += cubic(this.L, this.len, j, this.pos - j);
      cueR[i] += cubic(this.R, this.len, j, this.pos - j);
      this.pos += 1;
      if (this.pos >= this.len - 1) {
        this.pos = this.len - 1;
        this.playing = false;
        this.ended = true;
      }
    }
  }
}

/** Four-point cubic interpolation of one channel at sample `i` plus the fraction `f`. */
function cubic(data, len, i, f) {
  const y0 = i >= 1 && i - 1 < len ? data[i - 1] : 0;
  const y1 = i >= 0 && i < len ? data[i] : 0;
  const y2 = i + 1 < len ? data[i + 1] : 0;
  const y3 = i + 2 < len ? data[i + 2] : 0;
  return (
    y1 + 0.5 * f * (y2 - y0 + f * (2 * y0 - 5 * y1 + 4 * y2 - y3 + f * (3 * (y1 - y2) + y3 - y0)))
  );
}

/** Crossfader gain of one side: `v` is that side's share of the travel, 0 to 1. */
export function crossGain(v, curve) {
  if (curve === 'cut') return v > 0.02 ? 1 : 0;
  return Math.min(1, Math.sin((v * Math.PI) / 2) * 1.414);
}

export class DJEngine extends AudioWorkletProcessor {
  decks = [new Deck(), new Deck()];
  pre = new Deck();
  local = 'master';
  phonesLvl = 1;
  xf = 0;
  xcurve = 'smooth';
  master = 1;
  cueMix = 0;
  cueSplit = false;
  send = false;
  block = null;
  fill = 0;
  frames = 0;
  mpk = 0;
  /** The master, the headphone bus and the headphone mix of the block being rendered. */
  mL = new Float32Array(MAX_BLOCK);
  mR = new Float32Array(MAX_BLOCK);
  cL = new Float32Array(MAX_BLOCK);
  cR = new Float32Array(MAX_BLOCK);
  hL = new Float32Array(MAX_BLOCK);
  hR = new Float32Array(MAX_BLOCK);

  constructor() {
    super();
    this.port.onmessage = ({ data }) => this.receive(data);
  }

  deckOf(which) {
    if (which === 'pre') return this.pre;
    return this.decks[which === 1 ? 1 : 0];
  }

  receive(m) {
    const deck = this.deckOf(m.deck);
    switch (m.t) {
      case 'load':
        Object.assign(deck, { L: m.L, R: m.R, len: m.L.length, playing: false, rate: 0 });
        Object.assign(deck, { pos: m.at || 0, loop: null, tgt: null });
        break;
      case 'unload':
        Object.assign(deck, { L: null, R: null, len: 0, playing: false, rate: 0, loop: null });
        break;
      case 'play':
        deck.playing = Boolean(m.on);
        break;
      case 'seek':
        deck.pos = Math.max(0, Math.min(deck.len - 1, m.pos));
        break;
      case 'pitch':
        deck.pitch = m.v;
        break;
      case 'touch':
        deck.touch = Boolean(m.on);
        if (deck.touch) deck.tgt = deck.pos;
        else if (deck.playing) deck.tgt = null;
        break;
      case 'scrub':
        deck.tgt = Math.max(0, Math.min(deck.len - 1, (deck.tgt ?? deck.pos) + m.d));
        break;
      case 'nudge':
        deck.nudge = m.v;
        break;
      case 'loop':
        deck.loop = m.loop ? [m.loop[0], m.loop[1]] : null;
        if (deck.loop && (deck.pos < deck.loop[0] || deck.pos >= deck.loop[1])) {
          deck.pos = deck.loop[0];
        }
        break;
      case 'gain':
        deck.gain = m.v;
        break;
      case 'fader':
        deck.fader = m.v;
        break;
      case 'eq':
        deck.eqv[m.band] = m.v;
        deck.setEq();
        break;
      case 'filter':
        deck.setFilter(m.v);
        break;
      case 'cue':
        deck.cue = Boolean(m.on);
        break;
      case 'tc':
        deck.tc = m.on ? new Timecode(m.fc || 1000, Boolean(m.rev)) : null;
        deck.tcRate = 0;
        deck.touch = false;
        break;
      case 'send':
        this.send = Boolean(m.on);
        this.block = this.send ? new Int16Array(SEND_FRAMES * 2) : null;
        this.fill = 0;
        break;
      case 'xf':
      case 'xcurve':
      case 'master':
      case 'cueMix':
      case 'cueSplit':
      case 'local':
      case 'phonesLvl':
        this[m.t] = m.t === 'cueSplit' ? Boolean(m.on) : m.v;
        break;
      default:
    }
  }

  readTurntables(inputs) {
    for (let k = 0; k < 2; k++) {
      const deck = this.decks[k];
      if (!deck.tc) continue;
      const channels = inputs[k];
      if (!channels || channels.length === 0) deck.tcRate = deck.tc.silent();
      else deck.tcRate = deck.tc.read(channels[0], channels[1] ?? channels[0]);
    }
  }

  process(inputs, outputs) {
    this.readTurntables(inputs);
    const out0 = outputs[0];
    const out1 = outputs[1];
    const n = Math.min(MAX_BLOCK, out0?.[0]?.length ?? 128);
    const x = (this.xf + 1) / 2;
    const gainA = crossGain(1 - x, this.xcurve);
    const gainB = crossGain(x, this.xcurve);
    const { mL, mR, cL, cR, pre } = this;
    mL.fill(0, 0, n);
    mR.fill(0, 0, n);
    cL.fill(0, 0, n);
    cR.fill(0, 0, n);
    for (let k = 0; k < 2; k++) {
      const deck = this.decks[k];
      if (deck.len === 0 || !deck.render(n)) continue;
      const { outL, outR } = deck;
      if (deck.cue) add(cL, cR, outL, outR, n, 1);
      add(mL, mR, outL, outR, n, deck.fader * (k === 0 ? gainA : gainB));
    }
    const preOn = pre.len > 0 && pre.playing;
    if (preOn) pre.renderPre(n, cL, cR);
    const cued = this.decks[0].cue || this.decks[1].cue || preOn;
    this.finish(n, cued);
    copy(out0, this.local === 'phones' ? this.hL : mL, this.local === 'phones' ? this.hR : mR, n);
    copy(out1, this.hL, this.hR, n);
    if (this.send) this.sendBlock(n);
    for (let k = 0; k < 3; k++) {
      const deck = k === 2 ? pre : this.decks[k];
      if (!deck.ended) continue;
      deck.ended = false;
      this.port.postMessage({ t: 'end', deck: k === 2 ? 'pre' : k });
    }
    this.frames += n;
    if (this.frames >= REPORT_FRAMES) this.report();
    return true;
  }

  /** The master level and limiter, then the headphone mix. */
  finish(n, cued) {
    const { mL, mR, cL, cR, hL, hR, master, cueMix, phonesLvl } = this;
    let peakSeen = this.mpk;
    for (let i = 0; i < n; i++) {
      let l = mL[i] * master;
      let r = mR[i] * master;
      const peak = Math.max(Math.abs(l), Math.abs(r));
      if (peak > peakSeen) peakSeen = peak;
      if (peak > LIMIT) {
        l *= LIMIT / peak;
        r *= LIMIT / peak;
      }
      mL[i] = l;
      mR[i] = r;
      let pl;
      let pr;
      if (this.cueSplit) {
        pl = cued ? (cL[i] + cR[i]) / 2 : (l + r) / 2;
        pr = (l + r) / 2;
      } else if (!cued) {
        pl = l;
        pr = r;
      } else {
        pl = cL[i] * (1 - cueMix) + l * cueMix;
        pr = cR[i] * (1 - cueMix) + r * cueMix;
      }
      hL[i] = pl * phonesLvl;
      hR[i] = pr * phonesLvl;
    }
    this.mpk = peakSeen;
  }

  sendBlock(n) {
    const { mL, mR } = this;
    for (let i = 0; i < n; i++) {
      this.block[this.fill++] = to16(mL[i]);
      this.block[this.fill++] = to16(mR[i]);
      if (this.fill < this.block.length) continue;
      const { buffer } = this.block;
      this.port.postMessage({ t: 'pcm', b: buffer }, [buffer]);
      this.block = new Int16Array(SEND_FRAMES * 2);
      this.fill = 0;
    }
  }

  report() {
    const deckState = (deck) => ({
      pos: deck.pos,
      rate: deck.rate,
      playing: deck.playing,
      pk: deck.pk,
      tc: deck.tc ? { amp: deck.tc.amp, rate: deck.tcRate } : null,
    });
    const { pre } = this;
    this.port.postMessage({
      t: 'state',
      d: this.decks.map(deckState),
      m: this.mpk,
      pre: pre.len > 0 ? { pos: pre.pos, playing: pre.playing } : null,
    });
    this.frames = 0;
    this.mpk = 0;
    for (const deck of this.decks) deck.pk = 0;
  }
}

function add(toL, toR, fromL, fromR, n, factor) {
  for (let i = 0; i < n; i++) {
    toL[i] += fromL[i] * factor;
    toR[i] += fromR[i] * factor;
  }
}

/** Into an output of one or two channels. */
function copy(output, l, r, n) {
  const left = output?.[0];
  if (!left) return;
  const right = output[1];
  for (let i = 0; i < n; i++) left[i] = l[i];
  if (right) for (let i = 0; i < n; i++) right[i] = r[i];
}

/** −1 … 1 to a 16-bit sample, truncated toward zero. */
export const to16 = (v) => Math.trunc(Math.max(-32767, Math.min(32767, v * 32767)));

registerProcessor('dj-engine', DJEngine);
