// How the recorder writes times, sizes and its information line.
import { plural, t } from '../../i18n.js';
import { h, icon, twoDigits } from '../../ui.js';

const GB = 1e9;
const MB = 1e6;

/** The studio names its programme and music tracks in English; a channel has its operator's name. */
const STUDIO_NAMED = new Set(['program', 'music']);

export function trackLabel({ label, kind }) {
  return STUDIO_NAMED.has(kind) ? t(label ?? '') : (label ?? '');
}

/** Seconds as hh:mm:ss; fractions are cut and what is not a positive number counts as 0. */
export function clock(seconds) {
  const whole = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  const parts = [Math.floor(whole / 3600), Math.floor(whole / 60) % 60, whole % 60];
  return parts.map(twoDigits).join(':');
}

export function sizeText(bytes) {
  const size = Number(bytes) || 0;
  return size > GB ? `${(size / GB).toFixed(2)} GB` : `${(size / MB).toFixed(1)} MB`;
}

const quality = (format, bitrate) => (format === 'flac' ? t('lossless') : `${bitrate ?? ''} kbps`);

/** What is being recorded and how, or, while idle, how and where the next recording goes. */
export function infoLine(status, settings) {
  if (status.recording) {
    const parts = [
      `${String(status.format ?? '').toUpperCase()} ${quality(status.format, status.bitrate)}`,
      plural(status.tracks?.length ?? 0, '{n} track', '{n} tracks'),
      sizeText(status.size),
    ];
    if (status.autoStop) {
      const at = new Date(status.autoStop);
      const x = `${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`;
      parts.push(t('stops automatically at {x}', { x }));
    }
    return parts.join(' · ');
  }
  const format = settings?.format || 'mp3';
  const how = `${format.toUpperCase()} ${quality(format, settings?.bitrate)}`;
  return `${how} · ${t('saved in')} ${settings?.folder ?? ''}`;
}

/** One chip per marker: its time and label. */
export function markerChips(markers) {
  return (markers ?? []).map(({ t: at, label }) =>
    h('span', { class: 'chip' }, icon('flag'), h('b', null, clock(at)), ' ', label ?? ''),
  );
}
