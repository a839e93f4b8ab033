// The interface language. English texts are the keys; one dictionary maps them to the shown text.

/** The languages offered, as [code, the language's own name]. */
export const LANGS = [
  ['en', 'English'],
  ['fr', 'Français'],
  ['es', 'Español'],
  ['pt', 'Português'],
  ['zh', '中文'],
  ['de', 'Deutsch'],
];

export let lang = 'en';
let dictionary = new Map();

/** Translates `text` and fills its "{name}" places. Values are never searched for places. */
export function t(text, variables = {}) {
  return String(dictionary.get(text) || text).replace(/\{(\w+)\}/g, (place, name) =>
    Object.hasOwn(variables, name) ? variables[name] : place,
  );
}

/** Chooses the language. An unknown code or a dictionary that cannot be had gives English. */
export async function loadLang(code) {
  lang = LANGS.some(([known]) => known === code) ? code : 'en';
  document.documentElement.lang = lang;
  const wanted = lang;
  const entries = wanted === 'en' ? [] : await fetchEntries(wanted);
  if (wanted === lang) dictionary = new Map(entries);
}

async function fetchEntries(code) {
  try {
    const response = await fetch(`/ui/i18n/${code}.json`, { cache: 'no-cache' });
    return response.ok ? Object.entries(await response.json()) : [];
  } catch {
    return [];
  }
}
