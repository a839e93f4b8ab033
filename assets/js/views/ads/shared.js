// What the tabs of the commercials screen share: weekday chips, dates, the report documents.
import { openWindow, shell } from '../../api.js';
import { t } from '../../i18n.js';
import { h, parseDay, setOn, ymd } from '../../ui.js';

/** Index 0 is Monday, as in the "ads" document. */
export const WEEKDAYS = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];
export const ALL_DAYS = [0, 1, 2, 3, 4, 5, 6];

/** The date `count` calendar days after the date text `day`. */
export function plusDays(day, count) {
  const date = parseDay(day);
  return ymd(new Date(date.getFullYear(), date.getMonth(), date.getDate() + count));
}

export const today = () => ymd();

/** Toggle chips over `values`; `chosen` is kept sorted in place and `onChange` hears of it. */
export function toggleChips(values, labelOf, chosen, onChange) {
  return h(
    'div',
    { class: 'chips' },
    values.map((value) => {
      const chip = h('button', { type: 'button', class: 'chip' }, labelOf(value));
      setOn(chip, chosen.includes(value));
      chip.addEventListener('click', () => {
        const at = chosen.indexOf(value);
        if (at >= 0) chosen.splice(at, 1);
        else chosen.push(value);
        chosen.sort((a, b) => a - b);
        setOn(chip, chosen.includes(value));
        onChange?.();
      });
      return chip;
    }),
  );
}

export const weekdayChips = (chosen, onChange) =>
  toggleChips(ALL_DAYS, (day) => t(WEEKDAYS[day]), chosen, onChange);

/** The address of a report: `kind` is "doc" (the printable page) or "csv". */
export function docUrl(query, proof, kind = 'doc') {
  const parts = [
    `client=${encodeURIComponent(query.clientId ?? '')}`,
    `campaign=${encodeURIComponent(query.campaignId ?? '')}`,
    `from=${query.from}`,
    `to=${query.to}`,
  ];
  return `/api/ads/${kind}?${parts.join('&')}${proof ? '&proof=1' : ''}`;
}

export function openDoc(query, proof) {
  const url = docUrl(query, proof);
  if (shell.available) openWindow(url);
  else window.open(url, '_blank');
}
