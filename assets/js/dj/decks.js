// The two decks: their state in the page, every deck action, and their on-screen controls.
import { t } from '../i18n.js';
import { clamp, fmt, h, toast } from '../ui.js';
import { fader } from './controls.js';
import { DECK_COLORS, LETTERS, SR, TURN_SECONDS, save } from './store.js';

const CUE_MOVE = 960;
const CUE_LIT = 0.05 * SR;
const REPORT_GRACE_MS = 200;
const LOOP_OUT_MIN = 0.05 * SR;
const RANGES = [8, 16, 50];
const LOOP_PADS = [0.25, 0.5, 1, 2, 4, 8, 16, 32];
const JUMP_PADS = [-8, -4, -2, -1, 1, 2, 4, 8];
const WARN_SECONDS = 30;
const PLATTER_PX = 300;
const RIM = 0.8;
const NUDGE_IDLE_MS = 40;
const TOUCH_RELEASE_MS = 20;
const SYNC_FLASH_MS = 250;

export function newDeck() {
  return {
    track: null,
    len: 0,
    pos: 0,
    rate: 0,
    t: 0,
    playing: false,
    pitch: 0,
    range: 8,
    cue: 0,
    hot: Array(8).fill(null),
    loop: null,
    loopBeats: 0,
    bpm: 0,
    beat0: 0,
    peaks: null,
    col: null,
    pk: 0,
    headCue: false,
    pad: 'hot',
    remain: true,
    tc: null,
    underTc: false,
    setAt: 0,
    preview: false,
    loopInAt: null,
    touched: false,
  };
}

const beatLength = (deck) => (deck.bpm > 0 ? (60 / deck.bpm) * SR : SR / 2);

/** The beat of the grid nearest `p`, or `p` when the tempo is unknown. */
export function snap(deck, p) {
  if (!(deck.bpm > 0)) return p;
  const length = beatLength(deck);
  const origin = deck.beat0 * SR;
  return origin + Math.round((p - origin) / length) * length;
}

export function livePos(deck, now = performance.now()) {
  return clamp(deck.pos + (deck.rate * (now - deck.t) * SR) / 1000, 0, deck.len);
}

const padLabel = (beats) => (beats < 1 ? `1/${1 / beats}` : String(beats));

/** Deck actions; `this` is the page's DJ object. */
export const deckActions = {
  play(k, on) {
    const deck = this.decks[k];
    if (!deck.len) return;
    deck.playing = on ?? !deck.playing;
    deck.setAt = performance.now();
    this.post({ t: 'play', deck: k, on: deck.playing });
    this.paintLeds(k);
  },

  seek(k, position) {
    const deck = this.decks[k];
    if (!deck.len) return;
    deck.pos = clamp(position, 0, deck.len - 1);
    deck.t = performance.now();
    this.post({ t: 'seek', deck: k, pos: deck.pos });
  },

  cueBtn(k, down) {
    const deck = this.decks[k];
    if (!deck.len) return;
    if (!down) {
      if (!deck.preview) return;
      deck.preview = false;
      this.play(k, false);
      this.seek(k, deck.cue);
      return;
    }
    if (deck.playing) {
      this.play(k, false);
      this.seek(k, deck.cue);
    } else if (Math.abs(livePos(deck) - deck.cue) > CUE_MOVE) {
      deck.cue = snap(deck, livePos(deck));
      this.seek(k, deck.cue);
    } else {
      deck.preview = true;
      this.play(k, true);
    }
    this.paintLeds(k);
  },

  hot(k, pad, clear) {
    const deck = this.decks[k];
    if (!deck.len) return;
    if (clear) deck.hot[pad] = null;
    else if (deck.hot[pad] === null) deck.hot[pad] = snap(deck, livePos(deck));
    else {
      this.seek(k, deck.hot[pad]);
      if (!deck.playing) this.play(k, true);
    }
    save(`hot.${deck.track.id}`, deck.hot);
    this.paintLeds(k);
  },

  jump(k, beats) {
    const deck = this.decks[k];
    if (deck.len) this.seek(k, livePos(deck) + beats * beatLength(deck));
  },

  setPitch(k, percent, fromFader) {
    const deck = this.decks[k];
    deck.pitch = clamp(percent, -deck.range, deck.range);
    this.post({ t: 'pitch', deck: k, v: 1 + deck.pitch / 100 });
    if (!fromFader) this.ui.decks[k].pitch.set(deck.pitch);
  },

  setRange(k, range) {
    this.decks[k].range = range;
    this.ui.decks[k].rebuildPitch();
    this.setPitch(k, this.decks[k].pitch);
  },

  sync(k) {
    const deck = this.decks[k];
    const other = this.decks[1 - k];
    if (!deck.len) return;
    if (!other.len || !(deck.bpm > 0) || !(other.bpm > 0)) {
      toast(t('Load a track on the other deck first'), 'info');
      return;
    }
    const target = other.bpm * (1 + other.pitch / 100);
    const needed = (target / deck.bpm - 1) * 100;
    if (Math.abs(needed) > deck.range) this.setRange(k, Math.abs(needed) <= 16 ? 16 : 50);
    this.setPitch(k, needed);
    const reached = deck.bpm * (1 + deck.pitch / 100);
    const now = performance.now();
    const otherBeat = beatLength(other);
    const otherFrom = livePos(other, now) - other.beat0 * SR;
    const phase = otherFrom / otherBeat - Math.floor(otherFrom / otherBeat);
    const length = beatLength(deck);
    const origin = deck.beat0 * SR;
    const start = origin + Math.floor((livePos(deck, now) - origin) / length) * length;
    this.seek(k, start + phase * length);
    const button = this.ui.decks[k].syncBtn;
    button.classList.add('on');
    setTimeout(() => button.classList.remove('on'), SYNC_FLASH_MS);
    const n = reached.toFixed(1);
    toast(t('Deck {x} synced to {n} BPM', { x: LETTERS[k], n }), 'ok', 1200);
  },

  loop(k, beats) {
    const deck = this.decks[k];
    if (!deck.len) return;
    if (!beats || (deck.loop && beats === deck.loopBeats)) {
      this.setLoop(k, null, deck.loopBeats);
      return;
    }
    const length = beatLength(deck);
    const start = deck.loop ? deck.loop[0] : snap(deck, livePos(deck) - 0.49 * length);
    this.setLoop(k, [start, start + beats * length], beats);
  },

  setLoop(k, loop, beats) {
    const deck = this.decks[k];
    deck.loop = loop;
    deck.loopBeats = beats;
    this.post({ t: 'loop', deck: k, loop });
  },

  loopIn(k) {
    const deck = this.decks[k];
    if (!deck.len) return;
    deck.loopInAt = snap(deck, livePos(deck));
    toast(t('Loop in set — press OUT'), 'info', 1200);
  },

  loopOut(k) {
    const deck = this.decks[k];
    const at = livePos(deck);
    if (!deck.len || deck.loopInAt === null || at - deck.loopInAt <= LOOP_OUT_MIN) return;
    const beats = Math.round(((at - deck.loopInAt) / beatLength(deck)) * 100) / 100;
    this.setLoop(k, [deck.loopInAt, at], beats);
  },

  loopSize(k, factor) {
    const deck = this.decks[k];
    const beats = clamp((deck.loopBeats || 4) * factor, 0.125, 64);
    if (!deck.loop) {
      deck.loopBeats = beats;
      return;
    }
    this.setLoop(k, [deck.loop[0], deck.loop[0] + beats * beatLength(deck)], beats);
  },

  headCue(k, on) {
    const deck = this.decks[k];
    deck.headCue = on ?? !deck.headCue;
    this.post({ t: 'cue', deck: k, on: deck.headCue });
    this.paintLeds(k);
  },

  padPress(k, pad) {
    const mode = this.decks[k].pad;
    if (mode === 'loop') this.loop(k, LOOP_PADS[pad]);
    else if (mode === 'jump') this.jump(k, JUMP_PADS[pad]);
    else this.hot(k, pad);
  },

  setPadMode(k, mode) {
    this.decks[k].pad = mode;
    this.paintLeds(k);
  },

  /** Takes one "state" report of the engine. */
  takeState(message) {
    const now = performance.now();
    message.d.forEach((report, k) => {
      const deck = this.decks[k];
      Object.assign(deck, { pos: report.pos, rate: report.rate, pk: report.pk, t: now });
      if (deck.underTc) deck.tc = report.tc;
      else if (report.playing !== deck.playing && now - deck.setAt > REPORT_GRACE_MS) {
        deck.playing = report.playing;
        this.paintLeds(k);
      }
    });
    this.masterPk = message.m;
    this.pre.pos = message.pre?.pos ?? this.pre.pos;
    if (message.pre && this.pre.playing !== message.pre.playing)
      this.pre.playing = message.pre.playing;
  },
};

/** Builds deck `k`'s panel. Returns its parts for painting. */
export function buildDeck(dj, k) {
  const deck = dj.decks[k];
  const letter = LETTERS[k];
  const ui = {};
  const engage =
    (action) =>
    async (...args) => {
      if (await dj.audio()) action(...args);
    };
  ui.title = h('div', { class: 'dk-title ell' });
  ui.artist = h('div', { class: 'dk-artist ell' });
  ui.time = h('button', {
    type: 'button',
    class: 'dk-time num',
    title: t('Click: remaining / elapsed'),
    onclick: () => (deck.remain = !deck.remain),
  });
  ui.bpm = h('div', { class: 'dk-bpm num' });
  ui.pitchText = h('div', { class: 'dk-pct num' });
  ui.overview = h('canvas', { class: 'dk-ov', height: 52, title: t('Click to jump') });
  ui.overview.addEventListener('click', (event) => {
    const box = ui.overview.getBoundingClientRect();
    if (deck.len) dj.seek(k, ((event.clientX - box.left) / box.width) * deck.len);
  });
  ui.tcLine = h('div', { class: 'dk-tc ell', hidden: true });

  const rangeSelect = h(
    'select',
    {
      class: 'dk-range',
      'aria-label': t('Tempo range'),
      onchange: () => dj.setRange(k, Number(rangeSelect.value)),
    },
    RANGES.map((r) => h('option', { value: String(r), selected: r === deck.range }, `±${r}%`)),
  );
  const pitchWell = h('div', { class: 'dk-pitchwell' });
  ui.rebuildPitch = () => {
    ui.pitch = fader(t('Tempo'), {
      min: -deck.range,
      max: deck.range,
      value: deck.pitch,
      detent: 0,
      invert: true,
      kind: 'pitch',
      onChange: (v) => engage(() => dj.setPitch(k, v, true))(),
    });
    ui.pitch.dataset.learn = `tempo:${k}`;
    pitchWell.replaceChildren(ui.pitch);
    rangeSelect.value = String(deck.range);
  };
  ui.rebuildPitch();
  const pitchCol = h(
    'div',
    { class: 'dk-pitch' },
    rangeSelect,
    pitchWell,
    h(
      'button',
      {
        type: 'button',
        class: 'btn sm ghost',
        title: t('Reset tempo'),
        'aria-label': t('Reset tempo'),
        onclick: () => dj.setPitch(k, 0),
      },
      '0',
    ),
  );

  ui.platter = h('canvas', {
    class: 'dk-platter',
    width: PLATTER_PX,
    height: PLATTER_PX,
    title: t('Jog wheel — drag the centre to scratch, the rim to nudge'),
    'data-learn': `jog:${k}`,
  });
  platterGestures(dj, k, ui.platter);
  /** A transport button; a controller learns it by its kind and deck. */
  const deckButton = (kind, text, attributes) =>
    h(
      'button',
      { type: 'button', class: `dk-btn ${kind}`, 'data-learn': `${kind}:${k}`, ...attributes },
      text,
    );
  ui.cueBtn = deckButton('cue', 'CUE');
  ui.cueBtn.addEventListener(
    'pointerdown',
    engage(() => dj.cueBtn(k, true)),
  );
  const release = () => dj.cueBtn(k, false);
  ui.cueBtn.addEventListener('pointerup', release);
  ui.cueBtn.addEventListener('pointerleave', release);
  ui.playBtn = deckButton('play', 'PLAY', {
    title: t('Play / pause'),
    onclick: engage(() => dj.play(k)),
  });
  ui.syncBtn = deckButton('sync', 'SYNC', { onclick: engage(() => dj.sync(k)) });
  const centre = h(
    'div',
    { class: 'dk-centre' },
    h('div', { class: 'dk-plwell' }, ui.platter),
    h('div', { class: 'dk-transport' }, ui.cueBtn, ui.playBtn, ui.syncBtn),
  );

  ui.modes = ['hot', 'loop', 'jump'].map((mode) =>
    h(
      'button',
      { type: 'button', class: 'dk-mode', onclick: () => dj.setPadMode(k, mode) },
      t({ hot: 'HOT CUE', loop: 'LOOP', jump: 'BEAT JUMP' }[mode]),
    ),
  );
  ui.pads = Array.from({ length: 8 }, (_, pad) => {
    const element = h(
      'button',
      { type: 'button', class: 'dk-pad', 'data-learn': `hot${pad + 1}:${k}` },
      h('b'),
      h('small'),
    );
    element.addEventListener(
      'click',
      engage(() => dj.padPress(k, pad)),
    );
    element.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      if (deck.pad === 'hot') dj.hot(k, pad, true);
    });
    return element;
  });
  ui.loopSize = h('span', { class: 'dk-lsz num' });
  const loopBar = h(
    'div',
    { class: 'dk-loopbar' },
    h('button', { type: 'button', class: 'btn sm', onclick: () => dj.loopIn(k) }, t('IN')),
    h('button', { type: 'button', class: 'btn sm', onclick: () => dj.loopOut(k) }, t('OUT')),
    h('button', { type: 'button', class: 'btn sm', onclick: () => dj.loopSize(k, 0.5) }, '½'),
    ui.loopSize,
    h('button', { type: 'button', class: 'btn sm', onclick: () => dj.loopSize(k, 2) }, '×2'),
    h(
      'button',
      { type: 'button', class: 'btn sm', onclick: () => dj.loop(k, deck.loopBeats || 4) },
      t('LOOP'),
    ),
  );
  const padCol = h(
    'div',
    { class: 'dk-padcol' },
    h('div', { class: 'dk-modes' }, ui.modes),
    h('div', { class: 'dk-pads' }, ui.pads),
    loopBar,
  );

  const body = h(
    'div',
    { class: 'dk-body' },
    k === 0 ? [padCol, centre, pitchCol] : [pitchCol, centre, padCol],
  );
  const header = h(
    'div',
    { class: 'dk-head' },
    h('div', { class: 'dk-letter', style: { color: DECK_COLORS[k] } }, letter),
    h('div', { class: 'dk-names' }, ui.title, ui.artist),
    h('div', { class: 'dk-nums' }, ui.time, h('div', { class: 'dk-tempo' }, ui.pitchText, ui.bpm)),
  );
  ui.dropHint = h('div', { class: 'dk-drop' }, t('Drop to load on deck {x}', { x: letter }));
  ui.root = h(
    'section',
    {
      class: `deck dk${k}`,
      style: { '--dc': DECK_COLORS[k] },
      'aria-label': t('Deck {x}', { x: letter }),
    },
    header,
    ui.overview,
    ui.tcLine,
    body,
    ui.dropHint,
  );
  dj.dropTarget(ui.root, (track) => dj.load(k, track));
  return ui;
}

function platterGestures(dj, k, canvas) {
  let last = null;
  let rim = false;
  let idle = 0;
  const angleOf = (event) => {
    const box = canvas.getBoundingClientRect();
    return Math.atan2(
      event.clientY - box.top - box.height / 2,
      event.clientX - box.left - box.width / 2,
    );
  };
  const wrap = (d) => (d > Math.PI ? d - 2 * Math.PI : d < -Math.PI ? d + 2 * Math.PI : d);
  canvas.addEventListener('pointerdown', async (event) => {
    if (!dj.decks[k].len || !(await dj.audio())) return;
    canvas.setPointerCapture(event.pointerId);
    const box = canvas.getBoundingClientRect();
    const dx = event.clientX - box.left - box.width / 2;
    const dy = event.clientY - box.top - box.height / 2;
    rim = Math.hypot(dx, dy) > (RIM * box.width) / 2;
    last = { angle: angleOf(event), at: performance.now() };
    if (!rim) dj.post({ t: 'touch', deck: k, on: true });
  });
  canvas.addEventListener('pointermove', (event) => {
    if (!last) return;
    const angle = angleOf(event);
    const now = performance.now();
    const d = wrap(angle - last.angle);
    if (rim) {
      const seconds = Math.max(0.001, (now - last.at) / 1000);
      const speed = (d / (2 * Math.PI) / seconds) * TURN_SECONDS;
      dj.post({ t: 'nudge', deck: k, v: clamp(speed * 0.06, -0.12, 0.12) });
      clearTimeout(idle);
      idle = setTimeout(() => dj.post({ t: 'nudge', deck: k, v: 0 }), NUDGE_IDLE_MS);
    } else {
      dj.post({ t: 'scrub', deck: k, d: (d / (2 * Math.PI)) * TURN_SECONDS * SR });
    }
    last = { angle, at: now };
  });
  const end = () => {
    if (!last) return;
    last = null;
    if (rim) {
      clearTimeout(idle);
      dj.post({ t: 'nudge', deck: k, v: 0 });
    } else {
      setTimeout(() => dj.post({ t: 'touch', deck: k, on: false }), TOUCH_RELEASE_MS);
    }
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
}

/** Redraws the parts of deck `k` that change while it plays. */
export function paintDeck(dj, k, now) {
  const deck = dj.decks[k];
  const ui = dj.ui.decks[k];
  const tempo = Math.max(0.01, 1 + deck.pitch / 100);
  const at = livePos(deck, now);
  let text = '-0:00.0';
  let warn = false;
  if (deck.len) {
    const remaining = (deck.len - at) / SR / tempo;
    text = deck.remain ? `-${fmt(remaining, true)}` : fmt(at / SR / tempo, true);
    warn = deck.playing && remaining < WARN_SECONDS;
  }
  setText(ui.time, text);
  ui.time.classList.toggle('warn', warn);
  setText(ui.bpm, deck.bpm > 0 ? `${(deck.bpm * tempo).toFixed(1)} BPM` : '— BPM');
  const pct = `${deck.pitch >= 0 ? '+' : '−'}${Math.abs(deck.pitch).toFixed(2)}%`;
  setText(ui.pitchText, pct);
  ui.pitchText.classList.toggle('dim', Math.abs(deck.pitch) < 0.005);
  ui.playBtn.classList.toggle('on', deck.playing);
  ui.cueBtn.classList.toggle(
    'on',
    Boolean(deck.len) && !deck.playing && Math.abs(at - deck.cue) <= CUE_LIT,
  );
  ui.tcLine.hidden = !deck.underTc;
  if (deck.underTc) {
    const tc = deck.tc ?? { amp: 0, rate: 0 };
    setText(
      ui.tcLine,
      tc.amp < 0.003
        ? t('Turntable: no timecode signal — check the needle and cable')
        : `${t('Turntable')} · ${(tc.rate * 100).toFixed(1)}% · ${t('signal')} ${Math.round(Math.min(1, tc.amp * 4) * 100)}%`,
    );
  }
  drawPlatter(ui.platter, deck, k, at);
}

const setText = (element, text) => {
  if (element.textContent !== text) element.textContent = text;
};

/** The pads' texts and lights, and the pad mode tabs. */
export function paintPads(dj, k) {
  const deck = dj.decks[k];
  const ui = dj.ui.decks[k];
  ui.modes.forEach((button, i) =>
    button.classList.toggle('on', ['hot', 'loop', 'jump'][i] === deck.pad),
  );
  ui.pads.forEach((pad, i) => {
    const [number, small] = pad.children;
    let big = String(i + 1);
    let little = '';
    let on = false;
    if (deck.pad === 'hot') {
      on = deck.hot[i] !== null;
      little = on ? fmt(deck.hot[i] / SR, true) : '';
    } else if (deck.pad === 'loop') {
      big = padLabel(LOOP_PADS[i]);
      little = t('beats');
      on = Boolean(deck.loop) && deck.loopBeats === LOOP_PADS[i];
    } else {
      big = `${JUMP_PADS[i] > 0 ? '+' : ''}${JUMP_PADS[i]}`;
      little = t('beats');
    }
    setText(number, big);
    setText(small, little);
    const tip =
      deck.pad === 'hot'
        ? t('Hot cue {n} — click to set or jump, right-click to clear', { n: i + 1 })
        : '';
    if (pad.title !== tip) pad.title = tip;
    pad.classList.toggle('on', on);
    pad.classList.toggle(`m-${deck.pad}`, true);
    for (const mode of ['hot', 'loop', 'jump'])
      if (mode !== deck.pad) pad.classList.remove(`m-${mode}`);
  });
  setText(ui.loopSize, padLabel(deck.loopBeats || 4));
  ui.loopSize.classList.toggle('on', Boolean(deck.loop));
}

/** The deck header's names. */
export function paintNames(dj, k, loading) {
  const deck = dj.decks[k];
  const ui = dj.ui.decks[k];
  if (loading) {
    setText(ui.title, t('Loading…'));
    setText(ui.artist, loading.title);
    return;
  }
  setText(ui.title, deck.track?.title || t('Load a track'));
  setText(
    ui.artist,
    deck.track
      ? [deck.track.artist, deck.track.code].filter(Boolean).join(' · ')
      : t('Drag a song here from the library'),
  );
}

function drawPlatter(canvas, deck, k, at) {
  const context = canvas.getContext('2d');
  const size = canvas.width;
  const c = size / 2;
  const color = DECK_COLORS[k];
  context.clearRect(0, 0, size, size);
  context.lineWidth = 6;
  context.strokeStyle = 'rgba(255,255,255,0.06)';
  context.beginPath();
  context.arc(c, c, c - 5, 0, Math.PI * 2);
  context.stroke();
  if (deck.len) {
    context.strokeStyle = color;
    context.globalAlpha = deck.playing ? 1 : 0.45;
    context.beginPath();
    context.arc(c, c, c - 5, -Math.PI / 2, -Math.PI / 2 + (at / deck.len) * Math.PI * 2);
    context.stroke();
    context.globalAlpha = 1;
  }
  const vinyl = c - 14;
  const gradient = context.createRadialGradient(c, c, 10, c, c, vinyl);
  gradient.addColorStop(0, '#1b1f27');
  gradient.addColorStop(1, '#07090c');
  context.fillStyle = gradient;
  context.beginPath();
  context.arc(c, c, vinyl, 0, Math.PI * 2);
  context.fill();
  context.strokeStyle = 'rgba(255,255,255,0.035)';
  context.lineWidth = 1;
  for (let r = vinyl - 6; r > vinyl * 0.42; r -= 5) {
    context.beginPath();
    context.arc(c, c, r, 0, Math.PI * 2);
    context.stroke();
  }
  const turn = (at / SR / TURN_SECONDS) * Math.PI * 2;
  context.save();
  context.translate(c, c);
  context.rotate(turn);
  const label = vinyl * 0.38;
  context.fillStyle = color;
  context.beginPath();
  context.arc(0, 0, label, 0, Math.PI * 2);
  context.fill();
  context.fillStyle = '#0a0c10';
  context.font = `700 ${Math.round(label * 0.26)}px system-ui, sans-serif`;
  context.textAlign = 'center';
  context.fillText('SOLVANE', 0, -label * 0.2);
  context.font = `600 ${Math.round(label * 0.2)}px system-ui, sans-serif`;
  context.fillText(`DECK ${LETTERS[k]}`, 0, label * 0.42);
  context.fillStyle = '#fff';
  context.fillRect(-2, -vinyl + 4, 4, vinyl * 0.5);
  context.beginPath();
  context.arc(0, 0, 4, 0, Math.PI * 2);
  context.fillStyle = '#0a0c10';
  context.fill();
  context.restore();
}
