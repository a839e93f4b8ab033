// Drags inside the page. The browser hides drag data until the drop, so the payload is kept here.

/** `payload` is null, { kind: 'tracks', ids } or { kind: 'rundown', uid }. */
export const DND = { payload: null };

/** Makes `element` draggable; `effect` is "copy" or "move". */
export function dragSource(element, payload, title, effect) {
  element.draggable = true;
  element.addEventListener('dragstart', ({ dataTransfer }) => {
    DND.payload = payload;
    dataTransfer.setData('text/plain', title);
    dataTransfer.effectAllowed = effect;
  });
  element.addEventListener('dragend', () => (DND.payload = null));
  return element;
}
