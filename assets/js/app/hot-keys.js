// F1-F12 fire carts, Ctrl+1…9 switch inputs, Space plays the next item, Esc twice stops.
import { api } from '../api.js';
import { t } from '../i18n.js';
import { $, toast } from '../ui.js';

const DOUBLE_ESCAPE_MS = 1500;
const TEXT_ENTRY =
  'input:not([type=checkbox], [type=radio], [type=range], [type=color]), textarea, select';

/** Keys typed into a field belong to the field. */
function isTyping() {
  const focused = document.activeElement;
  return Boolean(focused?.matches(TEXT_ENTRY) || focused?.isContentEditable);
}

export function listenToHotKeys(app) {
  if (app.mode === 'scheduler') return;
  const escape = stopOnSecondEscape();
  document.addEventListener('keydown', (event) => {
    if (isTyping() || $('.scrim')) return;
    const action = actionFor(app, event, escape);
    if (!action) return;
    if (event.key !== 'Escape') event.preventDefault();
    // A key that is held a moment too long must not skip song after song.
    if (!event.repeat) action();
  });
}

function actionFor(app, { key, code, ctrlKey, altKey }, escape) {
  if (/^F([1-9]|1[0-2])$/.test(key)) {
    const bank = (app.views.studio ?? app.views.presenter)?.bank ?? 0;
    return () => api.do('cart:fire', { bank, pad: Number(key.slice(1)) - 1 });
  }
  // By position as well, since some keyboard layouts need Shift for their digits.
  const digit = /^[1-9]$/.exec(key)?.[0] ?? /^Digit([1-9])$/.exec(code)?.[1];
  // AltGr arrives as Ctrl with Alt, and must not open a microphone.
  if (ctrlKey && !altKey && digit) return () => switchInput(app, Number(digit) - 1);
  if (app.current !== 'studio' && app.current !== 'presenter') return null;
  if (code === 'Space') return () => api.do('deck:next');
  return key === 'Escape' ? escape : null;
}

function switchInput(app, index) {
  const strip = app.s.strips.filter(({ role }) => role !== 'remote')[index];
  if (strip) api.do('strip:solvane', { id: strip.id, on: !strip.live });
}

function stopOnSecondEscape() {
  let pressedAt = -Infinity;
  return async () => {
    if (performance.now() - pressedAt >= DOUBLE_ESCAPE_MS) {
      pressedAt = performance.now();
      toast(t('Press Esc again to stop playback'), 'info', DOUBLE_ESCAPE_MS);
      return;
    }
    pressedAt = -Infinity;
    if (await api.do('deck:stop')) toast(t('Playback stopped'), 'warn');
  };
}
