// The DJ station's settings in this browser, each under "dj." and its name, as JSON.

/** The stored value, or `fallback` when it is missing or unreadable. */
export function load(name, fallback) {
  try {
    const text = localStorage.getItem(`dj.${name}`);
    return text === null ? fallback : JSON.parse(text);
  } catch {
    return fallback;
  }
}

/** A stored number kept within `min` … `max`; anything that is not a number gives `fallback`. */
export function loadNumber(name, fallback, min, max) {
  const value = load(name, fallback);
  return typeof value === 'number' && Number.isFinite(value)
    ? Math.min(max, Math.max(min, value))
    : fallback;
}

/** A stored list; anything that is not a list gives an empty one. */
export function loadList(name) {
  const value = load(name, []);
  return Array.isArray(value) ? value : [];
}

/** A full or refused storage is not worth a word: the setting lasts until the page closes. */
export function save(name, value) {
  try {
    localStorage.setItem(`dj.${name}`, JSON.stringify(value));
  } catch {
    // ignored
  }
}

export const SR = 48000;
export const DECK_COLORS = ['#ffb020', '#3fa9ff'];
export const LETTERS = ['A', 'B'];
/** Seconds of audio in one turn of the platter (33⅓ rpm). */
export const TURN_SECONDS = 1.8;
export const WAVE_FPS = 150;

/** The crossfader's gain for deck `k`, as the engine computes it. */
export function sideGain(k, xf, curve) {
  const x = (xf + 1) / 2;
  const v = k === 1 ? x : 1 - x;
  if (curve === 'cut') return v > 0.02 ? 1 : 0;
  return Math.min(1, Math.sin((v * Math.PI) / 2) * 1.414);
}
