// The preset names a selection offers, and saving an own preset without losing those saved on
// other pages.
import { api } from '../../api.js';

/** Built-in names, then the user's own that do not repeat a built-in name. */
export function presetNames(presets, kind) {
  const builtIn = Object.keys(presets?.[kind] ?? {});
  const own = Object.keys(presets?.custom?.[kind] ?? {}).filter((name) => !builtIn.includes(name));
  return [...builtIn, ...own];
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
