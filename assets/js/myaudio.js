// My audio: the sound of a computer away from the studio. It pre-listens on this computer's
// headphones, listens to the studio (the programme, or the mix-minus while its microphone is
// connected) and sends its microphone to the studio as a channel of its own.
import { t } from './i18n.js';
import {
  AudioOutput,
  NET_RATE,
  audioSocket,
  loadStreamWorklet,
  netCapture,
  netPlayer,
} from './net-audio.js';
import { DEFAULTS, deviceChoices, loadSettings, saveSettings } from './myaudio/settings.js';
import { toast } from './ui.js';

export { myAudioButton, openMyAudio } from './myaudio/dialog.js';

/** The roles that may send pre-listen to the studio's headphones instead. */
export const CAN_STUDIO_CUE = ['presenter', 'producer', 'traffic'];

export const INSECURE =
  'This needs the Solvane station app (a normal browser blocks sound and microphones on a plain http address).';
const UNPLAYABLE = 'This track could not be played on this computer';
const TARGET_MS = 70;
const RECONNECT_MS = 1500;
/** Blocks are dropped rather than queued behind this much unsent on the microphone's socket. */
const MAX_UNSENT_BYTES = 262_144;
const LEVEL_DECAY = 0.85;
const ERROR_TOAST_MS = 7000;
const GAIN_GLIDE_S = 0.015;
/** What a stopped microphone holds; its name and choices stay. */
const MIC_OFF = Object.freeze({
  on: false,
  socket: null,
  stream: null,
  source: null,
  capture: null,
  slot: 0,
  tally: null,
  pk: 0,
});

const parse = (text) => {
  try {
    const message = JSON.parse(text);
    return message !== null && typeof message === 'object' ? message : null;
  } catch {
    return null;
  }
};

export class MyAudio {
  c = loadSettings();
  role = '';
  #subscribers = new Set();

  /** The pre-listen player and the id of the track it plays, or null. */
  cue = new Audio();
  cueId = null;

  ctx = null;
  #starting = null;
  /** Where the context's sound leaves, and the gains of the studio feed and of my own voice. */
  out = null;
  feed = null;
  self = null;

  listening = false;
  monSocket = null;
  player = null;
  monInfo = { pk: 0, ms: 0 };

  mic = { ...MIC_OFF, name: '', selfAir: false, full: false };

  constructor() {
    this.cue.preload = 'auto';
    this.cue.addEventListener('ended', () => this.cueStop());
    this.cue.addEventListener('error', () => {
      if (this.cueId === null) return;
      toast(t(UNPLAYABLE), 'error');
      this.cueStop();
    });
  }

  /** Microphones and worklets need a secure context, which a plain http address is not. */
  get secure() {
    return (
      window.isSecureContext &&
      typeof navigator.mediaDevices?.getUserMedia === 'function' &&
      typeof AudioWorkletNode === 'function'
    );
  }

  get studioCue() {
    return this.c.cueWhere === 'studio' && CAN_STUDIO_CUE.includes(this.role);
  }

  get cuePos() {
    return this.cueId === null ? 0 : this.cue.currentTime;
  }

  /** Starts again what was on before the page was reloaded. */
  async restore(role) {
    this.role = role ?? '';
    if (!this.secure) return;
    if (this.c.micOn) {
      await this.micStart().catch(({ message }) => toast(message, 'error', ERROR_TOAST_MS));
    }
    if (this.c.listen) await this.listen(true).catch(() => {});
  }

  // Subscribers

  on(subscriber) {
    this.#subscribers.add(subscriber);
    return () => this.#subscribers.delete(subscriber);
  }

  set(patch, quiet = false) {
    Object.assign(this.c, patch);
    saveSettings(this.c);
    if (!quiet) this.changed();
  }

  changed() {
    for (const subscriber of [...this.#subscribers]) {
      try {
        subscriber(this);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // Devices and levels

  async devices() {
    const media = navigator.mediaDevices;
    if (!media?.enumerateDevices) return { ins: [], outs: [] };
    try {
      // Until a microphone has been granted, the browser keeps the devices' names to itself.
      const probe = await media.getUserMedia({ audio: true });
      for (const track of probe.getTracks()) track.stop();
    } catch {
      // Without the names the devices are numbered.
    }
    const listed = await media.enumerateDevices();
    const windows = /Windows/.test(navigator.userAgent);
    return {
      ins: deviceChoices(listed, 'audioinput', { windows }),
      outs: deviceChoices(listed, 'audiooutput', { windows }),
    };
  }

  async setOut(id) {
    this.set({ out: id });
    try {
      await this.cue.setSinkId?.(id);
    } catch {
      toast(t('Could not open that output'), 'error');
    }
    this.out?.setDevice(id).catch(() => {});
  }

  /** Stores a volume or the "self" switch quietly and applies it at once. */
  vol(key, value) {
    if (!Object.hasOwn(DEFAULTS, key)) return;
    this.set({ [key]: value }, true);
    if (key === 'monVol') this.#glide(this.feed, value);
    if (key === 'selfVol' || key === 'self') this.#applySelf();
    if (key === 'cueVol') this.cue.volume = value;
  }

  #applySelf() {
    this.#glide(this.self, this.mic.on && this.c.self ? this.c.selfVol : 0);
  }

  #glide(gain, value) {
    gain?.gain.setTargetAtTime(value, this.ctx.currentTime, GAIN_GLIDE_S);
  }

  // The audio context

  /** The audio context, made on first need with the stream worklets loaded. */
  async engine() {
    if (this.ctx) {
      if (this.ctx.state === 'suspended') this.ctx.resume().catch(() => {});
      return this.ctx;
    }
    if (!this.secure) throw new Error(t(INSECURE));
    this.#starting ??= this.#makeEngine().finally(() => (this.#starting = null));
    return this.#starting;
  }

  async #makeEngine() {
    const ctx = new AudioContext({ sampleRate: NET_RATE, latencyHint: 'interactive' });
    try {
      await loadStreamWorklet(ctx);
    } catch (error) {
      ctx.close();
      throw error;
    }
    this.out = new AudioOutput(ctx);
    if (this.c.out) this.out.setDevice(this.c.out).catch(() => {});
    this.feed = new GainNode(ctx, { gain: this.c.monVol });
    this.self = new GainNode(ctx, { gain: 0 });
    this.feed.connect(this.out.input);
    this.self.connect(this.out.input);
    if (ctx.state === 'suspended') {
      // Until the window has been clicked the browser may hold the sound back.
      const resume = () => ctx.resume().catch(() => {});
      document.addEventListener('pointerdown', resume, { capture: true, once: true });
      resume();
    }
    this.ctx = ctx;
    return ctx;
  }

  // Listening to the studio

  async listen(on) {
    if (!on) {
      this.listening = false;
      this.set({ listen: false }, true);
      this.#stopFeed();
      this.changed();
      return;
    }
    await this.engine();
    this.listening = true;
    this.set({ listen: true }, true);
    this.#startFeed();
    this.changed();
  }

  #startFeed() {
    this.#stopFeed();
    if (!this.listening || !this.ctx) return;
    const player = netPlayer(this.ctx, {
      targetMs: TARGET_MS,
      onReport: ({ pk, ms }) => (this.monInfo = { pk, ms }),
    });
    player.node.connect(this.feed);
    const { on, slot } = this.mic;
    const socket = audioSocket(
      '/ws/monitor',
      on && slot ? { src: 'minus', slot } : { src: 'program' },
    );
    socket.onmessage = ({ data }) => data instanceof ArrayBuffer && player.push(data);
    socket.onclose = () => {
      if (this.monSocket !== socket || !this.listening) return;
      setTimeout(
        () => this.monSocket === socket && this.listening && this.#startFeed(),
        RECONNECT_MS,
      );
    };
    this.monSocket = socket;
    this.player = player;
  }

  #stopFeed() {
    if (this.monSocket) {
      this.monSocket.onclose = null;
      this.monSocket.close();
      this.monSocket = null;
    }
    this.player?.disconnect();
    this.player = null;
    this.monInfo = { pk: 0, ms: 0 };
  }

  // My microphone

  async micStart() {
    const ctx = await this.engine();
    if (this.mic.on) return;
    const stream = await this.#openMicrophone();
    if (this.mic.on) {
      // Started twice at once: the first one stands.
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    const source = new MediaStreamAudioSourceNode(ctx, { mediaStream: stream });
    const capture = netCapture(ctx, { onBlock: (block) => this.#sendBlock(block) });
    source.connect(capture.node);
    source.connect(this.self);
    Object.assign(this.mic, { on: true, full: false, stream, source, capture });
    this.#applySelf();
    this.set({ micOn: true }, true);
    this.#connectMicWhenRunning(ctx);
    this.changed();
  }

  async #openMicrophone() {
    const { mic, ec } = this.c;
    const audio = {
      echoCancellation: ec,
      noiseSuppression: false,
      autoGainControl: false,
      channelCount: { ideal: 1 },
      sampleRate: NET_RATE,
      ...(mic && { deviceId: { exact: mic } }),
    };
    try {
      return await navigator.mediaDevices.getUserMedia({ audio });
    } catch (error) {
      throw new Error(t('Could not open the microphone: {x}', { x: error.message || error.name }));
    }
  }

  /**
   * A context that the browser holds back makes no blocks, and the studio would drop a link that
   * sends nothing after five seconds, again and again; so the link waits until the sound runs.
   */
  #connectMicWhenRunning(ctx) {
    if (ctx.state === 'running') {
      this.#connectMic();
      return;
    }
    const started = () => {
      if (ctx.state !== 'running') return;
      ctx.removeEventListener('statechange', started);
      if (this.mic.on && !this.mic.socket) this.#connectMic();
    };
    ctx.addEventListener('statechange', started);
  }

  #sendBlock({ b, pk }) {
    this.mic.pk = Math.max(this.mic.pk * LEVEL_DECAY, pk);
    const socket = this.mic.socket;
    if (!b || socket?.readyState !== WebSocket.OPEN) return;
    if (socket.bufferedAmount < MAX_UNSENT_BYTES) socket.send(b);
  }

  #connectMic() {
    if (!this.mic.on) return;
    const socket = audioSocket('/ws/dj', { kind: 'mic', slot: this.c.slot || 1 });
    socket.onmessage = ({ data }) => typeof data === 'string' && this.#heard(parse(data));
    socket.onclose = () => {
      if (this.mic.socket !== socket) return;
      this.mic.tally = null;
      this.changed();
      if (!this.mic.on || this.mic.full) return;
      setTimeout(() => {
        if (this.mic.socket === socket && this.mic.on && !this.mic.full) this.#connectMic();
      }, RECONNECT_MS);
    };
    this.mic.socket = socket;
  }

  #heard(message) {
    const mic = this.mic;
    if (message?.t === 'hello') {
      if (Number.isInteger(message.slot) && message.slot > 0) mic.slot = message.slot;
      mic.name = typeof message.name === 'string' ? message.name : '';
      mic.selfAir = Boolean(message.selfAir);
      if (mic.slot && mic.slot !== this.c.slot) this.set({ slot: mic.slot }, true);
      // Now that the slot is known, the feed leaves this voice out.
      if (this.listening) this.#startFeed();
      this.changed();
    } else if (message?.t === 'tally') {
      const before = mic.tally;
      mic.tally = message;
      if (!before || before.solvane !== message.solvane || before.open !== message.open) {
        this.changed();
      }
    } else if (message?.t === 'full') {
      mic.full = true;
      toast(t('All remote mic channels are in use at the studio'), 'error', ERROR_TOAST_MS);
      this.changed();
    }
  }

  micStop() {
    const mic = this.mic;
    if (!mic.on) return;
    if (mic.socket) {
      mic.socket.onclose = null;
      mic.socket.close();
    }
    try {
      mic.source.disconnect();
      mic.capture.disconnect();
      for (const track of mic.stream.getTracks()) track.stop();
    } catch {
      // Already gone with its device.
    }
    Object.assign(mic, MIC_OFF);
    this.#applySelf();
    this.set({ micOn: false }, true);
    // Back to the whole programme.
    if (this.listening) this.#startFeed();
    this.changed();
  }

  /** After another device or echo cancellation was chosen. */
  async micRestart() {
    if (!this.mic.on) return;
    this.micStop();
    await this.micStart();
  }

  /** Asks the studio to open or close this computer's channel; it obeys only if it allowed it. */
  air(on) {
    const socket = this.mic.socket;
    if (socket?.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ t: 'live', on: Boolean(on) }));
    }
  }

  // Pre-listen

  async cuePlay(track, at = 0) {
    const { out, cueVol } = this.c;
    if (this.cue.sinkId !== out) await this.cue.setSinkId?.(out).catch(() => {});
    this.cue.volume = cueVol;
    const start = Math.max(0, Number(at) || 0).toFixed(2);
    this.cue.src = `/api/media/${encodeURIComponent(track.id)}#t=${start}`;
    this.cueId = track.id;
    try {
      await this.cue.play();
    } catch (error) {
      // Another track chosen before this one started is no failure of this one.
      if (this.cueId !== track.id) return;
      this.cueId = null;
      this.changed();
      throw new Error(t(UNPLAYABLE), { cause: error });
    }
    this.changed();
  }

  cueStop() {
    if (this.cueId === null) return;
    this.cueId = null;
    this.cue.pause();
    this.cue.removeAttribute('src');
    this.cue.load();
    this.changed();
  }
}

export const myAudio = new MyAudio();
