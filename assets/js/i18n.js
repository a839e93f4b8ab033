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

/** Where a computer keeps the language it chose or last showed. */
const LANGUAGE_KEY = 'sv_lang';

export let lang = 'en';
let dictionary = new Map();

/** Translates `text` and fills its "{name}" places. Values are never searched for places. */
export function t(text, variables = {}) {
  return String(dictionary.get(text) || text).replace(/\{(\w+)\}/g, (place, name) =>
    Object.hasOwn(variables, name) ? variables[name] : place,
  );
}

/**
 * A count in words: `one` ("{n} spot") or `other` ("{n} spots"), as the language's rules have it
 * for `count`, translated with {n} = the count. The dictionaries hold both forms; a language that
 * writes every count alike translates both the same.
 */
export function plural(count, one, other, variables = {}) {
  const form = new Intl.PluralRules(lang).select(Number(count)) === 'one' ? one : other;
  return t(form, { n: count, ...variables });
}

/** What the studio says with numbers of its own in it, as the dictionaries hold it. */
const FILLED_BY_THE_STUDIO = [
  'This computer has {n} sockets open, as many as the studio allows; close some of its windows and try again',
  "This computer's windows have sent the studio {n} MB that it has not finished with, as much as it holds for one computer; close some of its windows or wait, and try again",
  "This computer's windows have {n} MB waiting that they have not read, as much as the studio holds for one computer; close some of its windows or wait, and try again",
  "The answer would take {n} MB, more than the {most} MB that the studio holds for one computer's screens to read",
];

/** Translates a text that the studio sent, where the studio may have put numbers in the places. */
export function tStudio(text) {
  for (const key of FILLED_BY_THE_STUDIO) {
    const parts = key.split(/\{(\w+)\}/);
    const pattern = parts.map((part, i) => (i % 2 ? '(\\d+)' : escapeRegExp(part))).join('');
    const found = new RegExp(`^${pattern}$`).exec(text);
    if (found) {
      const names = parts.filter((part, i) => i % 2);
      return t(key, Object.fromEntries(names.map((name, i) => [name, found[i + 1]])));
    }
  }
  return t(text);
}

function escapeRegExp(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Chooses the language. An unknown code or a dictionary that cannot be had gives English. */
export async function loadLang(code) {
  lang = LANGS.some(([known]) => known === code) ? code : 'en';
  document.documentElement.lang = lang;
  const wanted = lang;
  const entries = wanted === 'en' ? [] : await fetchEntries(wanted);
  if (wanted === lang) dictionary = new Map(entries);
}

/** The language for a page that has not yet heard the studio's: this computer's last one. */
export function rememberedLanguage() {
  try {
    return localStorage.getItem(LANGUAGE_KEY) || window.__lang || navigator.language?.slice(0, 2);
  } catch {
    return 'en';
  }
}

export function rememberLanguage(code) {
  try {
    localStorage.setItem(LANGUAGE_KEY, code);
  } catch {
    // Without storage the choice lasts for this visit.
  }
}

async function fetchEntries(code) {
  try {
    const response = await fetch(`/ui/i18n/${code}.json`, { cache: 'no-cache' });
    return response.ok ? Object.entries(await response.json()) : [];
  } catch {
    return [];
  }
}
