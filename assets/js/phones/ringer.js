// The ring of a producer's screen: two bursts of alternating tones, again every 2.6 s.

const REPEAT_MS = 2600;
const FIRST_BURST_S = 0.02;
const BURST_GAP_S = 0.45;
const PULSES = 12;
const PULSE_S = 0.03;
const RISE_S = 0.004;
const FALL_S = 0.028;
const QUIET = 0.0001;
const LOUD = 0.12;
const TONES_HZ = [1000, 1250];

export class Ringer {
  #context = null;
  #timer = null;

  start() {
    if (this.#timer) return;
    try {
      this.#context ??= new AudioContext();
    } catch {
      return; // no sound on this computer: the desk still shows the ringing line
    }
    if (this.#context.state === 'suspended') this.#context.resume().catch(() => {});
    this.#ring();
    this.#timer = setInterval(() => this.#ring(), REPEAT_MS);
  }

  stop() {
    clearInterval(this.#timer);
    this.#timer = null;
  }

  #ring() {
    const context = this.#context;
    const first = context.currentTime + FIRST_BURST_S;
    for (const burst of [first, first + BURST_GAP_S]) {
      for (let pulse = 0; pulse < PULSES; pulse++) {
        const at = burst + pulse * PULSE_S;
        const tone = context.createOscillator();
        const gain = context.createGain();
        tone.frequency.value = TONES_HZ[pulse % 2];
        gain.gain.setValueAtTime(QUIET, at);
        gain.gain.exponentialRampToValueAtTime(LOUD, at + RISE_S);
        gain.gain.exponentialRampToValueAtTime(QUIET, at + FALL_S);
        tone.connect(gain).connect(context.destination);
        tone.start(at);
        tone.stop(at + PULSE_S);
      }
    }
  }
}
