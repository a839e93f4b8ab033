// The calendar week in local time. Days are counted by the calendar, never as 24-hour steps, so a
// week with a clock change still runs from Monday's midnight to the next Monday's.

export const HOUR_PX = 44;
const DAY_MS = 86_400_000;

/** Local midnight of the Monday of the week that holds `time`. */
export function mondayOf(time) {
  const date = new Date(time);
  const back = (date.getDay() + 6) % 7;
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() - back);
}

/** Local midnight `count` calendar days after the midnight `day`. */
export const addDays = (day, count) =>
  new Date(day.getFullYear(), day.getMonth(), day.getDate() + count);

/** The week's first and last instant in milliseconds: Monday 00:00 to before the next Monday. */
export const weekSpan = (monday) => ({
  from: monday.getTime(),
  to: addDays(monday, 7).getTime() - 1,
});

/**
 * The day column (0 = Monday) of an instant. A day of 23 or 25 hours moves the midnights after it
 * by an hour, so the number of days is rounded rather than cut.
 */
export function columnOf(at, monday) {
  const date = new Date(at);
  const midnight = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  return Math.round((midnight - monday) / DAY_MS);
}

/** Where a block of the calendar lies within its column, in pixels. */
export function blockBox(at, durationMin) {
  const date = new Date(at);
  const top = (date.getHours() + date.getMinutes() / 60) * HOUR_PX;
  const height = Math.max(22, ((durationMin || 15) / 60) * HOUR_PX - 2);
  return { top, height };
}
