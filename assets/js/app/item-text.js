// The words of the rundown's stop markers and notes, as every screen shows them.
import { plural, t } from '../i18n.js';

/** A stop marker: "STOP · " and its text, or the live segment it stands for. */
export const stopText = (item) => `${t('STOP')} · ${item.text || t('live segment')}`;

// The note that the studio puts before a commercial break, in its own words and kept so in the
// rundown: "AD BREAK 10:15 · 3 spot(s) · 1:30".
const BREAK_NOTE = /^AD BREAK (\d{1,2}:\d{2}) · (\d+) spot\(s\) · (\d+(?::\d{2}){1,2})$/;

/** A note's text; the studio's note of a commercial break is told in the page's language. */
export function noteText(item) {
  const text = String(item.text ?? '');
  const found = BREAK_NOTE.exec(text);
  if (!found) return text;
  const [, time, count, length] = found;
  const spots = plural(Number(count), '{n} spot', '{n} spots');
  return `${t('AD BREAK {x}', { x: time })} · ${spots} · ${length}`;
}
