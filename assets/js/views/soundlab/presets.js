// The preset names a selection offers, and saving an own preset without losing those saved on
// other pages.
import { api } from '../../api.js';
import { h } from '../../ui.js';

/** Built-in names, then the user's own that do not repeat a built-in name. */
export function presetNames(presets, kind) {
  const builtIn = Object.keys(presets?.[kind] ?? {});
  const own = Object.keys(presets?.custom?.[kind] ?? {}).filter((name) => !builtIn.includes(name));
  return [...builtIn, ...own];
}

/** Offers the names of `kind` in `select` as the presets are now; the chosen one stays chosen. */
export function offerPresets(select, presets, kind) {
  const names = presetNames(presets, kind);
  const shown = [...select.options].map(({ value }) => value);
  if (names.join('\n') === shown.join('\n')) return;
  const chosen = select.value;
  select.replaceChildren(...names.map((name) => h('option', null, name)));
  select.value = chosen;
}

/**
 * Re-reads the stored own presets first, so that one saved on another page since this page loaded
 * is kept, then adds `value` under `name` and sends the whole map of `kind`.
 */
export async function savePreset(app, kind, name, value, okMessage) {
  const boot = await api.do('app:boot', {});
  if (!boot) return false;
  const custom = { mic: {}, master: {}, ...(boot.presets?.custom ?? {}) };
  custom[kind] = { ...(custom[kind] ?? {}), [name]: value };
  app.state.presets.custom = custom;
  return Boolean(await api.do('presets:save', { [kind]: custom[kind] }, okMessage));
}
