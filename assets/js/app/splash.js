// The launch splash of index.html.
import { $ } from '../ui.js';

const SHORTEST_MS = 2400;
const LONGEST_MS = 7000;
const FADE_MS = 700;

/** Returns the function to call when the page is ready; the splash also goes if it never is. */
export function startSplash() {
  const splash = $('#splash');
  const startedAt = performance.now();
  const fade = () => {
    if (!splash.isConnected || splash.classList.contains('sp-done')) return;
    splash.classList.add('sp-done');
    setTimeout(() => splash.remove(), FADE_MS);
  };
  setTimeout(fade, LONGEST_MS);
  return () => setTimeout(fade, startedAt + SHORTEST_MS - performance.now());
}
