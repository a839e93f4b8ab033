// Toasts and modal dialogs. The page provides the elements #toasts and #modalRoot.
import { t } from '../i18n.js';
import { button, iconButton } from './buttons.js';
import { $, $$, classes, h } from './dom.js';
import { field } from './forms.js';

const FOCUS_DELAY_MS = 30;
/** The fields in which Enter answers a dialog. */
const ENTER_SUBMITS = new Set(['text', 'search', 'number', 'password', 'email', 'url', 'tel']);

/** `kind` is "info", "ok", "warn" or "error". */
export function toast(message, kind = 'info', durationMs = 4200) {
  const element = h('div', { class: `toast ${kind}` }, message);
  $('#toasts').append(element);
  setTimeout(() => element.remove(), durationMs);
}

/**
 * Opens a dialog and returns { close }. An action is { label, kind, onClick, close }: it closes the
 * dialog unless `close` is false or `onClick` gives false or throws.
 */
export function modal({ title, body, actions = [], wide = false, onClose }) {
  const opener = document.activeElement;
  const buttons = actions.map((action) => actionButton(action, close));
  const primary = buttons.find((each) => each.classList.contains('primary'));
  const dialog = h(
    'div',
    { class: classes('modal', wide && 'wide'), role: 'dialog', 'aria-modal': 'true' },
    h(
      'div',
      { class: 'modal-h' },
      h('h2', { class: 'ell' }, title),
      h('span', { class: 'grow' }),
      iconButton('x', t('Close'), close, { kind: 'ghost' }),
    ),
    h('div', { class: 'modal-b' }, body),
    actions.length > 0 && h('div', { class: 'modal-f' }, buttons),
  );
  dialog.setAttribute('aria-label', title);
  const scrim = h('div', { class: 'scrim' }, dialog);
  scrim.addEventListener('mousedown', (event) => event.target === scrim && close());
  // Enter in a field does what the dialog's primary button does, as in any form, unless the field
  // took the key for itself. The field first tells its edit, as leaving it would, so that the
  // button saves what was typed.
  dialog.addEventListener('keydown', (event) => {
    const { target } = event;
    if (event.key !== 'Enter' || event.isComposing || event.defaultPrevented) return;
    if (!primary || target.tagName !== 'INPUT' || !ENTER_SUBMITS.has(target.type)) return;
    event.preventDefault();
    target.blur();
    target.focus();
    primary.click();
  });

  function onKey(event) {
    if (scrim.nextElementSibling) return; // Another dialog lies on top.
    if (event.key === 'Tab') keepFocusInside(dialog, event);
    if (event.key !== 'Escape') return;
    event.stopImmediatePropagation();
    close();
  }

  function close() {
    if (!scrim.isConnected) return;
    scrim.remove();
    document.removeEventListener('keydown', onKey, true);
    onClose?.();
    opener?.focus();
  }

  $('#modalRoot').append(scrim);
  document.addEventListener('keydown', onKey, true);
  setTimeout(() => {
    if (dialog.contains(document.activeElement)) return;
    ($('input, select, textarea, .btn.primary', dialog) ?? $('button', dialog)).focus();
  }, FOCUS_DELAY_MS);
  return { close };
}

function actionButton(action, close) {
  let running = false; // A double click must not save twice.
  const run = async () => {
    if (running) return;
    running = true;
    try {
      if ((await action.onClick?.()) !== false && action.close !== false) close();
    } catch (error) {
      toast(error.message, 'error');
    } finally {
      running = false;
    }
  };
  return button(action.label, run, { kind: action.kind });
}

function keepFocusInside(dialog, event) {
  const stops = $$('button, input, select, textarea, a[href]', dialog).filter(
    (element) => !element.disabled && element.offsetParent,
  );
  if (event.shiftKey) stops.reverse();
  if (dialog.contains(document.activeElement) && document.activeElement !== stops.at(-1)) return;
  event.preventDefault();
  stops[0].focus();
}

export const cancelAction = () => ({ label: t('Cancel'), kind: 'ghost' });

/** Resolves to whether the user confirmed. */
export function confirmBox(title, text, okLabel = t('Confirm'), kind = 'danger') {
  return new Promise((resolve) => {
    modal({
      title,
      body: h('p', { class: 'muted' }, text),
      actions: [cancelAction(), { label: okLabel, kind, onClick: () => resolve(true) }],
      onClose: () => resolve(false),
    });
  });
}

/** Resolves to the entered text, or to null when the user cancelled. */
export function promptBox(title, label, value = '', type = 'text') {
  return new Promise((resolve) => {
    const accept = () => resolve(input.value);
    const onkeydown = (event) => {
      if (event.key !== 'Enter' || event.isComposing) return;
      // The focus returns to the button that opened the prompt, which must not get this key.
      event.preventDefault();
      accept();
      close();
    };
    const input = h('input', { type, value, 'aria-label': label, autocomplete: 'off', onkeydown });
    const { close } = modal({
      title,
      body: field(label, input),
      actions: [cancelAction(), { label: t('OK'), kind: 'primary', onClick: accept }],
      onClose: () => resolve(null),
    });
  });
}
