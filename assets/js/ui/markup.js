// The texts that a page's markup holds before any script runs: its skip link, its landmarks' and
// controls' labels, its badges. They are English keys like every other text, and are put into the
// page's language once the dictionary is loaded.
import { t } from '../i18n.js';

const ATTRIBUTES = ['aria-label', 'title', 'placeholder', 'alt'];

/** Translates the texts and labels under `root` in place; run it before screens add their own. */
export function translateMarkup(root = document.body) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = node.data.trim();
    if (!text || node.parentElement?.closest('script, style')) continue;
    const shown = t(text);
    if (shown !== text) node.data = node.data.replace(text, shown);
  }
  for (const element of root.querySelectorAll(ATTRIBUTES.map((name) => `[${name}]`).join())) {
    for (const name of ATTRIBUTES) {
      const text = element.getAttribute(name);
      if (text) element.setAttribute(name, t(text));
    }
  }
}
