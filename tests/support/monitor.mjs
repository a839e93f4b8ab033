// What another computer hears of the studio on /ws/monitor.
import { levelAt, RATE } from './audio.mjs';
import { until } from './studio.mjs';

/** A monitor of /ws/monitor whose left channel is kept, newest last. */
export function monitor(studio, query, cookie) {
  const socket = studio.socket(`/ws/monitor?${query}`, cookie);
  const chunks = [];
  socket.on('message', (data) => {
    chunks.push(data);
    while (chunks.length > 200) chunks.shift();
  });
  return {
    socket,
    /** The level of a tone over the last second heard from now on. */
    async level(frequency) {
      chunks.length = 0;
      await until(() => chunks.reduce((n, c) => n + c.length, 0) >= RATE * 4, 'a second of audio');
      const bytes = Buffer.concat(chunks);
      const left = Float32Array.from(
        { length: Math.floor(bytes.length / 4) },
        (_, i) => bytes.readInt16LE(i * 4) / 32768,
      );
      return levelAt(left, frequency);
    },
  };
}
