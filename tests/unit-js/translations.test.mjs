// The five interface dictionaries against each other and against the texts the pages and the
// server really pass to `t`. English texts are the keys, so a key nothing uses means a screen
// lacks that text or spells it differently, and the translation would never be shown.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { STEPS } from '../../assets/js/dj-midi.js';

const root = new URL('../../', import.meta.url).pathname;
const languages = ['de', 'es', 'fr', 'pt', 'zh'];
const dictionaries = Object.fromEntries(
  languages.map((code) => [
    code,
    JSON.parse(readFileSync(join(root, 'assets/i18n', `${code}.json`), 'utf8')),
  ]),
);
const keys = Object.keys(dictionaries.de);

function filesUnder(folder, pattern) {
  return readdirSync(join(root, folder), { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile() && pattern.test(entry.name))
    .map((entry) => join(entry.parentPath ?? entry.path, entry.name));
}

const jsEscapes = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f', v: '\v', 0: '\0' };

function unescapeJs(body) {
  return body.replace(
    /\\(u\{([0-9a-fA-F]+)\}|u([0-9a-fA-F]{4})|x([0-9a-fA-F]{2})|\r?\n|.)/g,
    (all, escape, wide, unit, byte) => {
      const code = wide ?? unit ?? byte;
      if (code) return String.fromCodePoint(parseInt(code, 16));
      if (escape.endsWith('\n')) return '';
      return jsEscapes[escape] ?? escape;
    },
  );
}

// String literals of a script, comments and regular expressions skipped. A template literal
// gives its fixed pieces; a piece beside a `${…}` is only part of a text, never a whole key.
function scriptTexts(source) {
  const texts = [];
  const templates = []; // brace depth at which each open template's `${` began
  let depth = 0;
  let last = ''; // the last significant character, to tell a division from a regular expression
  let i = 0;
  const readQuoted = (quote) => {
    let body = '';
    for (i++; i < source.length && source[i] !== quote; i++) {
      body += source[i];
      if (source[i] === '\\') body += source[++i];
    }
    i++;
    return body;
  };
  const readTemplatePiece = () => {
    let body = '';
    for (; i < source.length; i++) {
      if (source[i] === '\\') body += source[i] + source[++i];
      else if (source[i] === '`') return { body: unescapeJs(body), closed: true, end: ++i };
      else if (source[i] === '$' && source[i + 1] === '{') {
        i += 2;
        templates.push(depth++);
        return { body: unescapeJs(body), closed: false };
      } else body += source[i];
    }
    return { body: unescapeJs(body), closed: true };
  };
  while (i < source.length) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/')
      i = source.indexOf('\n', i) === -1 ? source.length : source.indexOf('\n', i);
    else if (c === '/' && source[i + 1] === '*') i = source.indexOf('*/', i + 2) + 2;
    else if (c === "'" || c === '"') {
      texts.push(unescapeJs(readQuoted(c)));
      last = 'a';
    } else if (c === '`' || (c === '}' && templates.at(-1) === depth - 1)) {
      const whole = c === '`';
      if (!whole) templates.pop();
      depth -= whole ? 0 : 1;
      i++;
      const piece = readTemplatePiece();
      if (whole && piece.closed) texts.push(piece.body);
      last = 'a';
    } else if (c === '/' && (last === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(last))) {
      for (i++; i < source.length && source[i] !== '/'; i++) {
        if (source[i] === '\\') i++;
        else if (source[i] === '[')
          while (++i < source.length && source[i] !== ']') if (source[i] === '\\') i++;
      }
      i++;
      last = 'a';
    } else {
      if (c === '{') depth++;
      if (c === '}') depth--;
      if (!/\s/.test(c)) last = /[\w$)\]]/.test(c) ? 'a' : c;
      i++;
    }
  }
  return texts;
}

const entities = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: '\u00a0' };

function unescapeHtml(text) {
  return text.replace(/&(#x[0-9a-f]+|#\d+|\w+);/gi, (all, name) => {
    if (name[0] === '#') {
      const hex = name[1].toLowerCase() === 'x';
      return String.fromCodePoint(parseInt(name.slice(hex ? 2 : 1), hex ? 16 : 10));
    }
    return entities[name] ?? all;
  });
}

// Text between tags and attribute values of a page, plus the literals of its inline modules.
function markupTexts(source) {
  const texts = [];
  const scripts = source.replace(/<script\b[^>]*>([\s\S]*?)<\/script>/gi, (all, body) => {
    texts.push(...scriptTexts(body));
    return '<script></script>';
  });
  for (const match of scripts.matchAll(/>([^<]+)</g)) texts.push(unescapeHtml(match[1].trim()));
  for (const match of scripts.matchAll(/=\s*"([^"]*)"|=\s*'([^']*)'/g)) {
    texts.push(unescapeHtml(match[1] ?? match[2]));
  }
  return texts;
}

const cppEscapes = { n: '\n', r: '\r', t: '\t', 0: '\0' };

function serverTexts(source) {
  const texts = [];
  const withoutComments = source.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\//g, '');
  // Literals side by side are one text, as the compiler joins them.
  const literal = /(?:u8)?"((?:\\.|[^"\\\n])*)"/g;
  for (const [run] of withoutComments.matchAll(/(?:(?:u8)?"(?:\\.|[^"\\\n])*"\s*)+/g)) {
    const body = [...run.matchAll(literal)].map((match) => match[1]).join('');
    texts.push(body.replace(/\\(.)/g, (all, escape) => cppEscapes[escape] ?? escape));
  }
  return texts;
}

const pageTexts = new Set();
for (const file of filesUnder('assets', /\.js$/)) {
  for (const text of scriptTexts(readFileSync(file, 'utf8'))) pageTexts.add(text);
}
for (const file of filesUnder('assets', /\.html$/)) {
  for (const text of markupTexts(readFileSync(file, 'utf8'))) pageTexts.add(text);
}
const sentTexts = new Set();
for (const file of filesUnder('core/src', /\.(cpp|h)$/)) {
  for (const text of serverTexts(readFileSync(file, 'utf8'))) sentTexts.add(text);
}

// Texts the pages put together before translating them; each line mirrors the page code.
const builtTexts = [
  // The DJ station's controller set-up derives the second deck's steps from the first deck's.
  ...STEPS.filter(({ action }) => action.endsWith(':0') && action !== 'play:0').map(
    ({ question }) => question.replace('left', 'right').replace('channel 1', 'channel 2'),
  ),
  // The DJ station names its four studio links by number.
  ...[1, 2, 3, 4].map((n) => `DJ link ${n}`),
];

const placeholders = (text) => [...text.matchAll(/\{\w+\}/g)].map(([place]) => place).sort();

test('the five dictionaries hold the same keys in code-point order', () => {
  const byCodePoint = (a, b) => {
    const left = [...a].map((c) => c.codePointAt(0));
    const right = [...b].map((c) => c.codePointAt(0));
    for (let i = 0; i < Math.min(left.length, right.length); i++) {
      if (left[i] !== right[i]) return left[i] - right[i];
    }
    return left.length - right.length;
  };
  assert.deepEqual(keys, [...keys].sort(byCodePoint), 'German keys in code-point order');
  for (const code of languages) {
    assert.deepEqual(Object.keys(dictionaries[code]), keys, `${code} has the German key list`);
  }
});

test('every translation keeps the placeholders of its key and is a real text', () => {
  const faults = [];
  for (const code of languages) {
    for (const [key, value] of Object.entries(dictionaries[code])) {
      if (typeof value !== 'string' || value.trim() === '') faults.push(`${code}: empty "${key}"`);
      else if (placeholders(value).join() !== placeholders(key).join()) {
        faults.push(`${code}: "${key}" → "${value}"`);
      }
    }
  }
  assert.deepEqual(faults, []);
});

// Keys whose text no screen shows at present. The list must stay exact: a screen that starts to
// use one fails this test until it is struck off here.
const notShown = [
  // The DJ station's library: the "+" button says "Add to the auto-mix playlist" and the row
  // itself carries "Drag onto a deck"; the longer drag hints have no place on the page.
  'Add to playlist',
  'Drag a song onto a deck · double-click loads the free deck · the headphone button pre-listens',
  'Drag a track onto a deck, or use the A / B buttons',
  // The mixer's knob reads "CUE ◂▸ MIX"; its tooltip says "Headphones: cue or master".
  'CUE MIX',
  // The producer screen shows a caller's status and line under other words ("Status", "Line").
  'Caller state',
  'Phone lines',
  // The devices screen names new strips "Host" and "Guest n" as stored names, never translated.
  'Guest',
  // The studio link's button shows "NOT LINKED", "LINKED · OFF AIR" or "ON AIR" with its own notes,
  // and its settings field reads "Studio channel for this DJ station" over "DJ link 1" … "DJ link 4".
  'Studio channel',
  'Connected to the studio — the studio decides when the DJ channel goes on air',
  'DJ link {n} · the studio puts it on air',
  'SENDING TO STUDIO',
  'Send to studio',
  'Your mix stays here until you connect',
  // The DJ station has no full-screen exit text: its full-screen button is an icon with a tooltip.
  'EXIT',
  // Controls are learned through "Re-learn single controls" in the controller settings, whose
  // toast explains the gesture; there is no separate learn switch.
  'MIDI learn',
  'MIDI learn off',
  'MIDI learn: click a control on screen, then move it on your controller',
  // The headphone routing is chosen by the four described modes of the DJ settings; these
  // shorter names of routes and outputs are not shown.
  'Cue / pre-listen output',
  'Main monitor / headphones (lowest delay)',
  'Mix into main monitor',
  'Speakers / booth',
  'Speakers / main output',
  'Split headphones (L cue · R master)',
  // The pairing dialog offers a browser to "a tablet or any computer".
  'On the touchscreen computer or tablet, open a browser at',
];

// Texts the pages pass to `t` that no dictionary holds: units, abbreviations, deck-button
// names and equipment names read the same in every language.
const keptInEnglish = ['AD', 'AGC', 'Ch', 'EQ', 'GR', 'PFL', 'dB', 'h'];

test('every key is shown by a page or sent by the server', () => {
  const used = new Set([...pageTexts, ...sentTexts, ...builtTexts]);
  assert.deepEqual(keys.filter((key) => !used.has(key)).sort(), [...notShown].sort());
});

test('every text a page translates is a key, save the few kept in English', () => {
  const translated = new Set();
  for (const file of filesUnder('assets', /\.js$/)) {
    const source = readFileSync(file, 'utf8');
    for (const match of source.matchAll(/\bt\(\s*('(?:\\.|[^'\\])*'|"(?:\\.|[^"\\])*")/g)) {
      translated.add(unescapeJs(match[1].slice(1, -1)));
    }
    // A count's two forms: plural(count, one, other).
    const text = String.raw`('(?:\\.|[^'\\])*'|"(?:\\.|[^"\\])*")`;
    const forms = new RegExp(String.raw`\bplural\([^'"]*?${text}\s*,\s*${text}`, 'g');
    for (const match of source.matchAll(forms)) {
      for (const form of match.slice(1)) translated.add(unescapeJs(form.slice(1, -1)));
    }
  }
  for (const file of filesUnder('assets', /\.html$/)) {
    for (const match of readFileSync(file, 'utf8').matchAll(/\sdata-t="([^"]*)"/g)) {
      translated.add(unescapeHtml(match[1]));
    }
  }
  const known = new Set(keys);
  assert.deepEqual([...translated].filter((text) => !known.has(text)).sort(), keptInEnglish);
});

// What the pages' markup says before their scripts run: the page shells put every such text and
// label into the page's language at start, so each must be a key. The listen page is English only,
// and the pairing page translates its own. Kept as they are: the product's name and maker, the
// start-up picture's words (shown before any language is known), and the clock's first figures.
const markupKeptAsIs = [
  'Broadcast · Stream · Automate',
  'KESTRAVA Solvane',
  'Kestrava Solvane is starting',
  'Reload',
  'SOL',
  'This page did not start.',
  'VANE',
  'by Kestrava Media',
  '00:00:00',
];

test("every text and label of the role pages' markup is a key", () => {
  const known = new Set(keys);
  const left = new Set();
  for (const name of ['index.html', 'dj.html']) {
    const source = readFileSync(join(root, 'assets', name), 'utf8')
      .replace(/<(script|style|title)\b[^>]*>[\s\S]*?<\/\1>/gi, '')
      .replace(/<!--[\s\S]*?-->/g, '');
    const texts = [...source.matchAll(/>([^<]+)</g)].map(([, text]) => text);
    for (const [, text] of source.matchAll(/\s(?:aria-label|title|placeholder|alt)="([^"]*)"/g)) {
      texts.push(text);
    }
    for (const text of texts.map((each) => unescapeHtml(each).replace(/\s+/g, ' ').trim())) {
      if (text && !known.has(text) && !markupKeptAsIs.includes(text)) left.add(`${name}: ${text}`);
    }
  }
  assert.deepEqual([...left].sort(), []);
});

test('the built-in lookup falls back to English and fills places by name', async () => {
  const { loadLang, t } = await import('../../assets/js/i18n.js');
  globalThis.document = { documentElement: {} };
  globalThis.fetch = async (url) => {
    if (!url.endsWith('/de.json')) throw new Error('offline');
    return { ok: true, json: async () => dictionaries.de };
  };
  await loadLang('de');
  assert.equal(t('Calling {x}…', { x: 42 }), dictionaries.de['Calling {x}…'].replace('{x}', '42'));
  assert.match(t('Calling {x}…'), /\{x\}/, 'a place without a value stays in braces');
  assert.equal(t('Calling {x}...', { x: 1 }), 'Calling 1...', 'a different dot is another text');
  await loadLang('fr');
  assert.equal(t('On air'), 'On air', 'a dictionary that cannot be fetched leaves English');
  await loadLang('xx');
  assert.equal(t('On air'), 'On air');
});

test("the station program's Connect page says Connect as the dictionaries do", () => {
  const page = readFileSync(join(root, 'remote/assets/connect.html'), 'utf8');
  const buttons = Object.fromEntries(
    [...page.matchAll(/\b([a-z]{2}): \{[^}]*?\bb: '([^']*)'/g)].map(([, code, text]) => [
      code,
      text,
    ]),
  );
  assert.deepEqual(
    buttons,
    Object.fromEntries(languages.map((code) => [code, dictionaries[code].Connect])),
  );
  // Its tip names the studio's button for the station's role, as the studio's screen says it.
  const english = Object.fromEntries(
    [...page.match(/var ADD = \{([^}]*)\}/)[1].matchAll(/(\w+): '([^']*)'/g)].map((m) =>
      m.slice(1),
    ),
  );
  assert.ok(Object.keys(english).length >= 6);
  for (const code of languages) {
    const block = page.match(new RegExp(`\\b${code}: \\{[^]*?add: \\{([^}]*)\\}`))[1];
    const added = Object.fromEntries(
      [...block.matchAll(/(\w+): '([^']*)'/g)].map((m) => m.slice(1)),
    );
    const wanted = Object.fromEntries(
      Object.entries(english).map(([role, text]) => [role, dictionaries[code][text]]),
    );
    assert.deepEqual(added, wanted, code);
  }
});
