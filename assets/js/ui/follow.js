// A list that keeps one of its rows in view as the show goes on, as a running order follows what is
// on air. Whoever scrolls it takes it over: the list then stays where they left it until they bring
// the row back into view, or leave it alone for a while.

/** How long a list that the operator scrolled stays where they left it. */
export const HELD_MS = 20_000;
/** How long a pointer resting over the list keeps it still, so that no row moves under a click. */
const POINTED_MS = 4_000;
/** How long after a wheel turn, a key or a touch a scroll counts as the operator's. */
const GESTURE_MS = 1_000;
/** From this many rows in view, one row before the followed one stays in sight above it. */
const ROWS_FOR_CONTEXT = 5;

/**
 * `list` is the scrolling box of the rows; `rowOf()` gives the row to keep in view, or null.
 * `busy()` is true while the list must not move, as during a drag. Returns `follow()`, to be
 * called whenever the rows or the followed row may have changed.
 */
export function followRow(list, rowOf, { busy = () => false, now = () => performance.now() } = {}) {
  let placedTop = null; // where the list last put itself
  let gestureAt = -Infinity;
  let pressed = false;
  let heldAt = null;
  let pointedAt = -Infinity;

  const gesture = () => (gestureAt = now());
  for (const type of ['wheel', 'touchmove', 'keydown']) {
    list.addEventListener(type, gesture, { passive: true });
  }
  // A scroll bar dragged, or a row dragged towards an edge, moves the list for a long while.
  list.addEventListener('pointerdown', () => (pressed = true));
  window.addEventListener('pointerup', () => (pressed = false));
  window.addEventListener('pointercancel', () => (pressed = false));
  list.addEventListener('pointermove', () => (pointedAt = now()), { passive: true });
  list.addEventListener('pointerleave', () => {
    pointedAt = -Infinity;
    follow();
  });
  list.addEventListener(
    'scroll',
    () => {
      if (placedTop !== null && Math.abs(list.scrollTop - placedTop) <= 1) return;
      if (!pressed && now() - gestureAt > GESTURE_MS) return; // the rows changed under it
      const target = targetTop();
      // Brought back to where the list would put itself: it follows again.
      heldAt =
        target !== null && Math.abs(list.scrollTop - target) < rowHeight() / 2 ? null : now();
    },
    { passive: true },
  );

  function rowHeight() {
    return rowOf()?.offsetHeight || list.firstElementChild?.offsetHeight || 40;
  }

  function targetTop() {
    const row = rowOf();
    if (!row) return null;
    const height = row.offsetHeight || 1;
    const context = list.clientHeight >= ROWS_FOR_CONTEXT * height ? height : 0;
    const offset = row.getBoundingClientRect().top - list.getBoundingClientRect().top;
    const top = list.scrollTop + offset - list.clientTop - context;
    return Math.max(0, Math.min(Math.round(top), list.scrollHeight - list.clientHeight));
  }

  function follow() {
    const at = now();
    if (heldAt !== null && at - heldAt < HELD_MS) return;
    heldAt = null;
    if (pressed || busy() || at - pointedAt < POINTED_MS || list.clientHeight === 0) return;
    const target = targetTop();
    if (target === null || Math.abs(list.scrollTop - target) <= 1) return;
    list.scrollTop = target;
    placedTop = list.scrollTop;
  }

  return follow;
}
