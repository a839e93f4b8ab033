// Buttons and rows of buttons.
import { classes, h } from './dom.js';
import { icon } from './icons.js';

/**
 * `kind` is further classes ("primary", "sm ghost"), `icon` an icon name; other options are
 * attributes.
 */
export function button(label, onclick, { kind, icon: iconName, ...attributes } = {}) {
  return h(
    'button',
    { type: 'button', class: classes('btn', kind), onclick, ...attributes },
    iconName && icon(iconName),
    label,
  );
}

/** A square button that shows only an icon. Its clicks do not reach the row it sits in. */
export function iconButton(iconName, label, onClick, { kind = 'sm ghost', ...attributes } = {}) {
  const onclick = (event) => {
    event.stopPropagation();
    onClick(event);
  };
  return button(null, onclick, {
    icon: iconName,
    kind: `icon ${kind}`,
    title: label,
    'aria-label': label,
    ondblclick: (event) => event.stopPropagation(),
    ...attributes,
  });
}

/** Lights or darkens a button that shows a state. */
export function setOn(element, on) {
  if (element.getAttribute('aria-pressed') === String(Boolean(on))) return;
  element.classList.toggle('on', Boolean(on));
  element.setAttribute('aria-pressed', Boolean(on));
}

/**
 * A row of exclusive choices, each [value, label, title]; `kind` is "seg", "tabs" or "cartbanks".
 * A click only calls `onChoose`: the owner lights a choice with the row's `setValue`, so that a
 * refused change never looks made.
 */
export function choices(value, options, onChoose, { kind = 'seg', label } = {}) {
  const buttons = options.map(([choice, text, title]) =>
    h('button', { type: 'button', title, onclick: () => onChoose(choice) }, text),
  );
  const row = h('div', { class: kind, role: 'group', 'aria-label': label }, buttons);
  row.setValue = (shown) => buttons.forEach((each, i) => setOn(each, options[i][0] === shown));
  row.setValue(value);
  return row;
}

/**
 * Makes `element` a push-to-talk button: `onHold(true)` at the press and `onHold(false)` once,
 * however the press ends. The end is watched for on the window, because a microphone must close
 * even if the button was redrawn under the finger.
 */
export function holdable(element, onHold) {
  let held = false;
  element.addEventListener('contextmenu', (event) => event.preventDefault());
  element.addEventListener('pointerdown', ({ button: pressed, pointerId }) => {
    if (held || pressed !== 0) return;
    held = true;
    const watching = new AbortController();
    const release = (event) => {
      if (event.type !== 'blur' && event.pointerId !== pointerId) return;
      watching.abort();
      held = false;
      onHold(false);
    };
    const { signal } = watching;
    element.addEventListener('pointerleave', release, { signal });
    for (const type of ['pointerup', 'pointercancel', 'blur']) {
      window.addEventListener(type, release, { signal });
    }
    onHold(true);
  });
  return element;
}
