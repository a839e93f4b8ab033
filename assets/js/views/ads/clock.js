// The break clock: the breaks that repeat every chosen hour. Nothing is sent before the save.
import { api } from '../../api.js';
import { t } from '../../i18n.js';
import {
  banner,
  button,
  field,
  fill,
  h,
  iconButton,
  sel,
  spacer,
  textInput,
  wholeInput,
} from '../../ui.js';
import { ALL_DAYS, toggleChips, weekdayChips } from './shared.js';

const HOURS = Array.from({ length: 24 }, (_, hour) => hour);
const DAY_HOURS = HOURS.slice(6, 23);
const DEFAULT_LATE_MINUTES = 10;

export function renderClock(view) {
  const breaks = structuredClone(view.data.breaks ?? []);
  let lateMinutes = view.data.lateMinutes ?? DEFAULT_LATE_MINUTES;
  const list = h('div', { class: 'col ads-clock' });
  const timings = [
    ['soft', t('After the current song')],
    ['hard', t('Exactly on time')],
  ];

  const breakCard = (item) => {
    for (const key of ['hours', 'days']) if (!Array.isArray(item[key])) item[key] = [];
    const set = (key) => (value) => (item[key] = value);
    return h(
      'div',
      { class: 'card ads-break' },
      h(
        'div',
        { class: 'ads-break-top' },
        field(
          t('Minute past the hour'),
          wholeInput(item.minute ?? 0, set('minute'), { min: 0, max: 59 }),
        ),
        field(t('Name'), textInput(item.name ?? '', set('name'))),
        field(
          t('Longest break (s)'),
          wholeInput(item.maxSec ?? 180, set('maxSec'), { min: 15, max: 1200 }),
        ),
        field(t('Timing'), sel(item.timing ?? 'soft', timings, set('timing'))),
        iconButton('x', t('Remove'), () => {
          breaks.splice(breaks.indexOf(item), 1);
          draw();
        }),
      ),
      field(
        t('Hours'),
        toggleChips(HOURS, (hour) => String(hour).padStart(2, '0'), item.hours),
      ),
      field(t('Days'), weekdayChips(item.days)),
    );
  };
  const draw = () => fill(list, breaks.map(breakCard));
  draw();

  const add = () => {
    breaks.push({
      minute: 30,
      name: t('Half past'),
      hours: [...DAY_HOURS],
      days: [...ALL_DAYS],
      maxSec: 180,
      timing: 'soft',
    });
    draw();
  };
  const save = async () => {
    const stored = await api.do('ads:saveBreaks', { breaks, lateMinutes }, t('Break clock saved'));
    if (stored !== undefined) view.load();
  };

  return h(
    'div',
    { class: 'col' },
    banner(
      'info',
      'ad',
      t(
        'Breaks repeat every chosen hour at the same minute. Campaigns booked “per day” are spread evenly over these breaks; exact-time bookings get their own break if none is near.',
      ),
    ),
    list,
    h(
      'div',
      { class: 'row wrap ads-clockbar' },
      button(t('Add break'), add, { icon: 'plus' }),
      field(
        t('Play a late break if the studio was off for less than (min)'),
        wholeInput(lateMinutes, (value) => (lateMinutes = value), { min: 0, max: 60 }),
      ),
      spacer(),
      button(t('Save break clock'), save, { kind: 'primary', icon: 'save' }),
    ),
  );
}
