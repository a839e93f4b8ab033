// A text that its box shortens on purpose (an ellipsis) shows its whole text as a tooltip. The
// tooltip is made when the pointer comes to the text, from what the box holds then, so it serves
// every label of every screen, and one whose text changes later, without a title kept up to date.

const normal = (text) => text.replace(/\s+/g, ' ').trim();

// An ellipsis is set on the element that holds the text or on one of the few boxes around it.
const DEPTH = 4;

function shortenedBox(target) {
  let at = target instanceof Element ? target : target?.parentElement;
  for (let depth = 0; at && depth < DEPTH; depth++, at = at.parentElement) {
    if (getComputedStyle(at).textOverflow === 'ellipsis') return at;
  }
  return null;
}

function giveWholeText({ target }) {
  const box = shortenedBox(target);
  if (!box) return;
  const whole = normal(box.textContent);
  const ours = box.hasAttribute('data-whole-text');
  if (box.scrollWidth <= box.clientWidth) {
    // It fits again: a tooltip that only repeats the text goes.
    if (ours) {
      box.removeAttribute('title');
      box.removeAttribute('data-whole-text');
    }
    return;
  }
  if (box.title && !ours) return;
  // A tooltip of a box around it that tells the whole text already is enough.
  if (!ours && normal(box.parentElement?.closest('[title]')?.title ?? '').includes(whole)) return;
  box.title = whole;
  box.setAttribute('data-whole-text', '');
}

/** Lets every shortened text of the page show its whole text when the pointer is on it. */
export function showWholeTexts(root = document) {
  root.addEventListener('mouseover', giveWholeText, { passive: true });
}
