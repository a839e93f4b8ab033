// What a campaign books, as its editor tells before it is saved.
import { parseDay } from '../../ui/format.js';

const DAY_MS = 86_400_000;

/** How many plays the campaign books: its days on air times its plays a day. */
export function bookedPlays(campaign) {
  let days = 0;
  if (campaign.start && campaign.end) {
    const first = parseDay(campaign.start);
    const span = Math.round((parseDay(campaign.end) - first) / DAY_MS) + 1;
    for (let i = 0; i < span; i++) {
      const date = new Date(first.getFullYear(), first.getMonth(), first.getDate() + i);
      if (campaign.days.includes((date.getDay() + 6) % 7)) days++;
    }
  }
  const each = campaign.mode === 'times' ? campaign.times.length : Number(campaign.perDay) || 0;
  return { a: Math.max(0, days), b: each, c: Math.max(0, days) * each };
}
