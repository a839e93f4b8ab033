// Schedules that tests and benches store before the studio starts.

/**
 * `count` daily programmes from tomorrow on, each shown in the guide: with 2,000 a calendar feed
 * of 12.9 MB, with 1,000 a week's page of 2.1 MB.
 */
export function largeSchedule(count = 2000) {
  const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
  const events = Array.from({ length: count }, (_, i) => ({
    id: `show-${i}`,
    name: `Programme ${i}`,
    host: 'Someone',
    description: 'What the show is about, in a sentence or two.',
    action: 'live_show',
    repeat: 'daily',
    time: new Date(((i * 43) % 86_400) * 1000).toISOString().slice(11, 19),
    durationMin: 30,
    startDate: tomorrow,
  }));
  return { events, fired: {} };
}
