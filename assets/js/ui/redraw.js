// Redrawing only what changed. Snapshots come several times a second, and an element that is
// replaced between the press and the release of a button, or during a drag, loses that gesture.
import { fill } from './dom.js';
import { clamp } from './format.js';

const FRAME_MS = 33;

export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

/** Sets a bar's width to a fraction of its track, at most all of it. */
export function setWidth(element, fraction) {
  element.style.width = `${(clamp(fraction || 0, 0, 1) * 100).toFixed(1)}%`;
}

const drawnKeys = new WeakMap();

/** Fills `element` with what `build` gives, unless `key` (any JSON value) is what it was before. */
export function redraw(element, key, build) {
  const text = JSON.stringify([key]);
  if (drawnKeys.get(element) === text) return;
  drawnKeys.set(element, text);
  fill(element, build());
}

/**
 * Makes `container` hold one element per item, in order. An element is kept for as long as `keyOf`
 * gives the same JSON value for its item.
 */
export function redrawList(container, items, keyOf, build) {
  const keys = items.map((item) => JSON.stringify(keyOf(item)));
  const wanted = new Set(keys);
  const kept = new Map();
  for (const child of [...container.children]) {
    const key = child.listKey;
    if (wanted.has(key) && !kept.has(key)) kept.set(key, child);
    else child.remove();
  }
  let next = container.firstElementChild;
  items.forEach((item, i) => {
    const element = kept.get(keys[i]) ?? build(item);
    kept.delete(keys[i]);
    element.listKey = keys[i];
    if (element === next) next = next.nextElementSibling;
    else container.insertBefore(element, next);
  });
}

/** Calls `draw` about 30 times a second for the life of the page, unless `root` is hidden. */
export function frameLoop(root, draw) {
  let drawnAt = 0;
  requestAnimationFrame(function frame(now) {
    requestAnimationFrame(frame);
    if (root.hidden || now - drawnAt < FRAME_MS) return;
    drawnAt = now;
    draw(now);
  });
}
