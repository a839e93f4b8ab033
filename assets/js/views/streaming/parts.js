// Pieces that the streaming screen's tabs share: the fresh studio read, platform badges, empty
// cards, bound form fields, the editor dialog and the copyable address rows.
import { api } from '../../api.js';
import { copyWithToast } from '../../app/clipboard.js';
import { t } from '../../i18n.js';
import { cancelAction, confirmBox, empty, field, h, iconButton, modal, sel, sw } from '../../ui.js';

/**
 * Asks "app:boot" afresh and keeps its listener-server and remote-line parts in the page's state,
 * which the tabs draw from; null when the studio did not answer.
 */
export async function freshBoot(app) {
  let boot;
  try {
    boot = await api.call('app:boot');
  } catch {
    return null;
  }
  app.state.server = boot.server ?? {};
  app.state.returnKeySet = Boolean(boot.returnKeySet);
  app.state.remotes = Array.isArray(boot.remotes) ? boot.remotes : [];
  return boot;
}

/** The one card a tab shows while it has nothing to list. */
export const emptyCard = (title, text, action) =>
  h('div', { class: 'card' }, empty(title, h('span', null, text), action));

const BADGES = {
  youtube: ['#ff0033', 'YT'],
  facebook: ['#1877f2', 'f'],
  twitch: ['#9146ff', 'TW'],
  restream: ['#ff6a00', 'RS'],
  tiktok: ['#111', 'TT'],
  kick: ['#1f8f00', 'K'],
  instagram: ['#d62976', 'IG'],
  x: ['#222', 'X'],
  linkedin: ['#0a66c2', 'in'],
  rtmp: ['#475569', 'RT'],
  azuracast: ['#2a6ad1', 'AZ'],
  icecast: ['#3a7bd5', 'IC'],
  shoutcast: ['#ff8c1a', 'SC'],
  srt: ['#0f9d8f', 'SRT'],
  udp: ['#5b6b84', 'UDP'],
  record: ['#c2410c', 'REC'],
};

export function badge(platform) {
  const [color, text] = BADGES[platform] ?? BADGES.rtmp;
  return h('span', { class: 'pbadge', style: { '--c': color } }, text);
}

/** A text field that writes `record[key]` as it is typed. */
export function textField(label, record, key, { hint, placeholder, type = 'text' } = {}) {
  const input = h('input', { type, value: record[key] ?? '', placeholder, autocomplete: 'off' });
  input.addEventListener('input', () => (record[key] = input.value));
  return field(label, input, hint);
}

/**
 * A number field that writes a number into `record[key]`, kept between `min` and `max`. Where the
 * studio stores `empty` for a missing value, an empty field shows it and stands for it.
 */
export function numberField(label, record, key, { min, max, hint, empty } = {}) {
  const input = h('input', {
    type: 'number',
    min,
    max,
    value: record[key] ?? '',
    placeholder: empty,
  });
  input.addEventListener('change', () => {
    const value = input.valueAsNumber;
    if (empty !== undefined && input.value === '') {
      record[key] = empty;
      return;
    }
    if (!Number.isFinite(value)) {
      input.value = record[key] ?? '';
      return;
    }
    record[key] = Math.min(max ?? value, Math.max(min ?? value, Math.round(value)));
    input.value = record[key];
  });
  return field(label, input, hint);
}

/** A select over [value, label] pairs; numbers stay numbers. */
export function selectField(label, record, key, options, onChange) {
  const numeric = typeof options[0]?.[0] === 'number';
  return field(
    label,
    sel(record[key], options, (value) => {
      record[key] = numeric ? Number(value) : value;
      onChange?.(record[key]);
    }),
  );
}

export function switchField(label, record, key) {
  return sw(record[key], (on) => (record[key] = on), label);
}

/** A password input that never shows what is stored, and a button that shows what is typed. */
export function secretInput(placeholder, onInput) {
  const input = h('input', { type: 'password', placeholder, autocomplete: 'new-password' });
  input.addEventListener('input', () => onInput(input.value));
  const show = h('button', { type: 'button', class: 'btn sm ghost' }, t('Show'));
  show.addEventListener('click', () => {
    input.type = input.type === 'password' ? 'text' : 'password';
  });
  return h('div', { class: 'row secret' }, input, show);
}

/**
 * Opens the editor of a stored record: Delete (once `confirmText` is confirmed) while it is stored,
 * Cancel and Save. `remove` and `save` ask the studio; `save` gives undefined when it refused, and
 * the dialog stays open. The tab is drawn again after either.
 */
export function editorDialog({
  title,
  body,
  saved,
  confirmTitle,
  confirmText,
  remove,
  save,
  redraw,
}) {
  const onRemove = async () => {
    if (!(await confirmBox(confirmTitle, confirmText, t('Delete')))) return false;
    await remove();
    redraw();
    return true;
  };
  const onSave = async () => {
    if ((await save()) === undefined) return false;
    redraw();
    return true;
  };
  modal({
    title,
    wide: true,
    body,
    actions: [
      saved && { label: t('Delete'), kind: 'danger', onClick: onRemove },
      cancelAction(),
      { label: t('Save'), kind: 'primary', onClick: onSave },
    ].filter(Boolean),
  });
}

export function copyRow(label, address) {
  return h(
    'div',
    { class: 'urlrow' },
    h('span', { class: 'small muted' }, label),
    h('code', { class: 'ell' }, address),
    iconButton('copy', t('Copy'), () => copyWithToast(address)),
  );
}
