// Today's commercial breaks as the on-air screens list them, and firing one of them.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import { fmt, ymd } from '../../ui.js';

const MINUTE_MS = 60_000;

/** Today's breaks from the studio; a failure gives none. */
export async function loadBreaks() {
  const breaks = await api.quiet('ads:day', { date: ymd() }, []);
  return Array.isArray(breaks) ? breaks : [];
}

/** Whether a break was planned at most `minutes` ago, or lies ahead. */
export const plannedWithin = (item, minutes, now = Date.now()) =>
  item.at > now - minutes * MINUTE_MS;

export const spotCount = (item) => item.spots?.length ?? 0;

export const totalLength = (item) =>
  fmt(item.totalSec ?? (item.spots ?? []).reduce((sum, spot) => sum + (spot.dur || 0), 0));

/** Queues a break; true once the studio agreed. */
export async function fireBreak(item, shuffle = false) {
  const params = shuffle ? { breakId: item.id, shuffle: true } : { breakId: item.id };
  return (
    (await api.do('ads:fireBreak', params, t('Break {x} queued', { x: item.time }))) !== undefined
  );
}
