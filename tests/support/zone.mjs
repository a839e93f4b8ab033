// A time zone where it is about noon when the tests start, for studio and browser alike, so that
// no step of a test crosses midnight and "today" is one date from the first step to the last.

/** Hours ahead of UTC, from -11 to +12. */
export const NOON_OFFSET_HOURS = ((12 - new Date().getUTCHours() + 36) % 24) - 12;

/** Its name; the Etc zones count their hours the other way round. */
export const NOON_ZONE =
  NOON_OFFSET_HOURS === 0
    ? 'UTC'
    : `Etc/GMT${NOON_OFFSET_HOURS > 0 ? '-' : '+'}${Math.abs(NOON_OFFSET_HOURS)}`;

/** How the zone's clock reads `ms`, as ISO text: "YYYY-MM-DDTHH:MM:SS.sss" and a "Z" to ignore. */
export const noonLocal = (ms) => new Date(ms + NOON_OFFSET_HOURS * 3_600_000).toISOString();
