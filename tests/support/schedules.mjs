// Schedules that tests and benches store before the studio starts.

/** 2,000 daily programmes from tomorrow on, each shown in the guide: a calendar feed of 12.9 MB. */
export function largeSchedule() {
  const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
  const events = Array.from({ length: 2000 }, (_, i) => ({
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
