// Talkback: the producer's microphone in the host's headphones only, through `/ws/dj`, sent while
// the talk button is held or the latch is on.
import { t } from '../../i18n.js';
import { microphoneAllowed, openMicrophone } from '../../microphone.js';
import { button, h, holdable, icon, setOn, toast } from '../../ui.js';

const FULL_SCALE = 32767;
const MAX_WAITING_BYTES = 524_288;
const RECONNECT_MS = 2000;
const START_ERROR_MS = 7000;

/** One mono block as interleaved 16-bit stereo, and its peak. */
export function stereoBlock(input) {
  const out = new Int16Array(input.length * 2);
  let peak = 0;
  for (let i = 0; i < input.length; i++) {
    const x = Math.min(1, Math.max(-1, input[i]));
    peak = Math.max(peak, Math.abs(x));
    out[2 * i] = out[2 * i + 1] = Math.trunc(x * FULL_SCALE);
  }
  return { out, peak };
}

export class Talkback {
  ws = null;
  /** True while audio is being sent. */
  on = false;
  level = 0;
  /** What asks for sending: the talk button held, the latch pressed. */
  held = false;
  latched = false;
  #starting = null;
  #microphone = null;

  /** Opens the microphone and the socket once; rejects with the text for the user. */
  start() {
    if (!microphoneAllowed()) {
      return Promise.reject(
        new Error(
          t(
            'Talkback needs the Solvane Producer app (browsers block the microphone on a plain http address).',
          ),
        ),
      );
    }
    this.#starting ??= this.#open().catch((error) => {
      this.#starting = null;
      throw error;
    });
    return this.#starting;
  }

  async #open() {
    this.#microphone = await openMicrophone((block) => this.#send(block));
    this.connect();
  }

  #send(input) {
    const { out, peak } = stereoBlock(input);
    this.level = peak;
    const socket = this.ws;
    if (!this.on || socket?.readyState !== WebSocket.OPEN) return;
    if (socket.bufferedAmount >= MAX_WAITING_BYTES) return;
    socket.send(out);
  }

  connect() {
    const scheme = location.protocol === 'https:' ? 'wss' : 'ws';
    const socket = new WebSocket(`${scheme}://${location.host}/ws/dj?kind=talk&slot=1`);
    socket.binaryType = 'arraybuffer';
    socket.onclose = () => {
      if (this.ws === socket && this.#microphone) setTimeout(() => this.connect(), RECONNECT_MS);
    };
    this.ws = socket;
  }
}

/** The talkback card: the talk button, its meter and the latch. */
export function talkbackCard(tb) {
  const meter = h('i');
  const talk = h(
    'button',
    { type: 'button', class: 'pr-talk', 'aria-label': t('Hold to talk to the host') },
    icon('mic'),
    h('b', null, t('TALK TO HOST')),
    h('span', null, t('hold — only the host hears you')),
  );
  const latch = button(t('Latch on/off'), () => toggleLatch(), { kind: 'sm' });
  const show = () => {
    setOn(talk, tb.on && tb.held);
    setOn(latch, tb.on && tb.latched);
  };
  const stop = () => {
    Object.assign(tb, { on: false, held: false, latched: false });
    show();
  };
  // Sending starts only if it is still wanted once the microphone is open.
  const begin = async (wanted) => {
    try {
      await tb.start();
    } catch ({ message }) {
      toast(message, 'error', START_ERROR_MS);
      return;
    }
    if (wanted()) tb.on = true;
    show();
  };
  holdable(talk, (down) => {
    if (!down) {
      stop();
      return;
    }
    tb.held = true;
    begin(() => tb.held);
  });
  function toggleLatch() {
    if (tb.on) {
      stop();
      return;
    }
    tb.latched = true;
    begin(() => tb.latched);
  }
  show();
  requestAnimationFrame(function frame() {
    if (!meter.isConnected && meter.dataset.shown) return;
    if (meter.isConnected) meter.dataset.shown = '1';
    meter.style.width = `${Math.min(100, 100 * Math.sqrt(tb.level)).toFixed(1)}%`;
    requestAnimationFrame(frame);
  });
  return h(
    'div',
    { class: 'card pr-tb' },
    h('div', { class: 'mlabel' }, t('Talkback')),
    talk,
    h('div', { class: 'pr-tbmeter' }, meter),
    h(
      'div',
      { class: 'row' },
      latch,
      h('span', { class: 'small dim grow' }, t('Goes to the host headphones only — never on air.')),
    ),
  );
}
