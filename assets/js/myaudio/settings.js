// What My audio remembers in this browser, and the names of this computer's sound devices.
import { t } from '../i18n.js';

export const STORAGE_KEY = 'solvane.myaudio';

export const DEFAULTS = Object.freeze({
  out: '', // output for pre-listen and listening; empty is the system's default
  cueWhere: 'here', // or "studio": the studio's headphones
  cueVol: 0.9,
  listen: false,
  monVol: 0.8,
  mic: '', // empty is the default microphone
  micOn: false,
  slot: 1, // the remote microphone slot asked for; the studio's answer replaces it
  self: true,
  selfVol: 0.7,
  ec: false,
});

const VOLUMES = ['cueVol', 'monVol', 'selfVol'];

/**
 * The stored settings laid over the defaults key by key. Text that is not JSON gives the defaults,
 * and a value of the wrong kind gives that key's default.
 */
export function readSettings(text) {
  let stored;
  try {
    stored = JSON.parse(text);
  } catch {
    stored = null;
  }
  const settings = { ...DEFAULTS };
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return settings;
  for (const key of Object.keys(DEFAULTS)) {
    const value = stored[key];
    if (typeof value !== typeof DEFAULTS[key]) continue;
    if (typeof value === 'number' && !Number.isFinite(value)) continue;
    settings[key] = value;
  }
  for (const key of VOLUMES) settings[key] = Math.min(1, Math.max(0, settings[key]));
  if (!['here', 'studio'].includes(settings.cueWhere)) settings.cueWhere = DEFAULTS.cueWhere;
  if (!Number.isInteger(settings.slot) || settings.slot < 1) settings.slot = DEFAULTS.slot;
  return settings;
}

export function loadSettings() {
  try {
    return readSettings(localStorage.getItem(STORAGE_KEY));
  } catch {
    return { ...DEFAULTS };
  }
}

export function saveSettings(settings) {
  try {
    localStorage.setItem(STORAGE_KEY, JSON.stringify(settings));
  } catch {
    // A full or forbidden storage only costs the restore after a reload.
  }
}

const DEFAULT_PREFIX = /^Default - /;

/**
 * [id, label] pairs for a chooser from `enumerateDevices` entries of one kind. The system's
 * "default" entry becomes the empty id; devices without a label are numbered from 1.
 */
export function deviceChoices(devices, kind, { windows }) {
  const word = kind === 'audioinput' ? t('Microphone') : t('Output');
  const defaultName = windows ? t('Windows default') : t('System default');
  const listed = devices.filter((d) => d.kind === kind && d.deviceId !== 'communications');
  const choices = listed.map(({ deviceId, label }, i) => {
    if (deviceId !== 'default') return [deviceId, label || `${word} ${i + 1}`];
    const own = label.replace(DEFAULT_PREFIX, '');
    return ['', own ? `${defaultName} — ${own}` : defaultName];
  });
  if (!choices.some(([id]) => id === '')) choices.unshift(['', defaultName]);
  return choices;
}
