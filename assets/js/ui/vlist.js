// A list of any length that keeps only the rows in view in the page.
import { h } from './dom.js';

const MARGIN_ROWS = 6;

/** `renderRow(item, index)` gives a row's element. Returns { set(items), refresh(), items }. */
export function vlist(container, rowHeight, renderRow) {
  const spacer = h('div', { class: 'spacer' });
  /** The rows in the page by index. Scrolling keeps them, and with them a drag in progress. */
  const rows = new Map();
  let scheduled = false;

  function paint() {
    scheduled = false;
    const { scrollTop, clientHeight } = container;
    const first = Math.max(0, Math.floor(scrollTop / rowHeight) - MARGIN_ROWS);
    const visibleEnd = Math.ceil((scrollTop + clientHeight) / rowHeight);
    const end = Math.min(list.items.length, visibleEnd + MARGIN_ROWS);
    for (const [index, row] of rows) {
      if (index >= first && index < end) continue;
      row.remove();
      rows.delete(index);
    }
    let below = null;
    for (let index = end - 1; index >= first; index--) {
      if (!rows.has(index)) {
        const row = renderRow(list.items[index], index);
        row.style.top = `${index * rowHeight}px`;
        row.style.height = `${rowHeight}px`;
        rows.set(index, spacer.insertBefore(row, below));
      }
      below = rows.get(index);
    }
  }

  const list = {
    items: [],
    set(items) {
      list.items = items;
      spacer.style.height = `${items.length * rowHeight}px`;
      list.refresh();
    },
    refresh() {
      rows.clear();
      spacer.replaceChildren();
      paint();
    },
  };

  container.append(spacer);
  container.addEventListener('scroll', () => {
    if (!scheduled) requestAnimationFrame(paint);
    scheduled = true;
  });
  new ResizeObserver(paint).observe(container);
  return list;
}
