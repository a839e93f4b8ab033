// Times, dates and texts as the screens write them. Everything is local time.

/** 7 as "07": the hours, minutes and seconds of a clock. */
export const twoDigits = (number) => String(number).padStart(2, '0');

/** A duration as m:ss, or h:mm:ss from one hour on. Negative or unknown counts as 0. */
export function fmt(seconds, tenths = false) {
  const exact = Number.isFinite(seconds) ? Math.max(0, seconds) : 0;
  const whole = Math.floor(exact);
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor(whole / 60) % 60;
  const front = hours ? `${hours}:${twoDigits(minutes)}` : minutes;
  return `${front}:${twoDigits(whole % 60)}${tenths ? `.${Math.floor(exact * 10) % 10}` : ''}`;
}

/** The time of day of an instant (milliseconds or a Date), on the 24-hour clock. */
export function hhmm(time, withSeconds = false) {
  const date = new Date(time);
  const parts = [date.getHours(), date.getMinutes(), ...(withSeconds ? [date.getSeconds()] : [])];
  return parts.map(twoDigits).join(':');
}

export function ymd(time = new Date()) {
  const date = new Date(time);
  const year = String(date.getFullYear()).padStart(4, '0');
  return `${year}-${twoDigits(date.getMonth() + 1)}-${twoDigits(date.getDate())}`;
}

/** The local midnight of a `ymd` text; `new Date(text)` would take it as UTC. */
export const parseDay = (text) => new Date(`${text}T00:00:00`);

export const esc = (value) => String(value ?? '');

/** The first `count` characters, never half of a surrogate pair. */
export const cut = (text, count) => [...text].slice(0, count).join('');

/** Joins the parts that are there: "Artist · HL-0001". */
export const dotted = (...parts) => parts.filter(Boolean).join(' · ');

export const clamp = (value, low, high) => Math.min(high, Math.max(low, value));

/** The number of decimals that a field's step writes: 1 for 0.5, 2 for 0.05, 0 for 1 or none. */
export function stepDecimals(step) {
  const size = Number(step);
  if (!Number.isFinite(size) || size <= 0) return 0;
  const [digits, exponent = '0'] = String(size).toLowerCase().split('e');
  const decimals = (digits.split('.')[1] ?? '').length - Number(exponent);
  return Math.min(Math.max(decimals, 0), 20);
}

/**
 * A stored number as its field shows it. The studio keeps most settings in single precision, so
 * 0.15 comes back as 0.15000000596046448: with a step the value is rounded to the step's decimals,
 * and without one a single-precision value to the digits it really holds.
 */
export function shownNumber(value, step) {
  if (value === null || value === undefined || value === '') return '';
  const number = Number(value);
  if (!Number.isFinite(number)) return '';
  if (step !== undefined && step !== 'any')
    return String(Number(number.toFixed(stepDecimals(step))));
  if (Number.isInteger(number) || Math.fround(number) !== number) return String(number);
  return String(Number(number.toPrecision(7)));
}
