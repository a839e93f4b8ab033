// How the screens write numbers and counts, run under node: stored single-precision values as
// people read them, and a count's singular or plural as each language has it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

import { plural, loadLang } from '../../assets/js/i18n.js';
import { shownNumber, stepDecimals } from '../../assets/js/ui/format.js';

const single = Math.fround;

test('a stored value is shown to the precision of its step', () => {
  const cases = [
    [single(0.15), 0.05, '0.15'],
    [single(0.9), 0.1, '0.9'],
    [single(-12), 1, '-12'],
    [single(2.5), 0.5, '2.5'],
    [single(0.02), 0.05, '0.02'],
    [single(-0.0001), 1, '0'],
    [1234.5678, 0.001, '1234.568'],
    [10000, 2, '10000'],
    [single(0.3), undefined, '0.3'],
    [0.1 + 0.2, undefined, String(0.1 + 0.2)],
    ['3', 1, '3'],
    [undefined, 0.1, ''],
    [null, 0.1, ''],
    [Number.NaN, 0.1, ''],
  ];
  for (const [value, step, shown] of cases) {
    assert.equal(shownNumber(value, step), shown, `${value} by ${step}`);
  }
  assert.deepEqual(
    [1, 0.5, 0.05, 0.1, 2, 1e-7, 'any', undefined].map(stepDecimals),
    [0, 1, 2, 1, 0, 7, 0, 0],
  );
});

const dictionary = (code) =>
  JSON.parse(readFileSync(new URL(`../../assets/i18n/${code}.json`, import.meta.url), 'utf8'));

test('a count takes the singular or the plural form of its language', async () => {
  globalThis.document = { documentElement: {} };
  globalThis.fetch = async (url) => ({
    ok: true,
    json: async () => dictionary(url.match(/(\w+)\.json$/)[1]),
  });
  const spots = (n) => plural(n, '{n} spot', '{n} spots');
  const cases = {
    en: [
      [0, '0 spots'],
      [1, '1 spot'],
      [2, '2 spots'],
    ],
    fr: [
      [0, '0 spot'],
      [1, '1 spot'],
      [2, '2 spots'],
    ],
    de: [
      [1, '1 Spot'],
      [3, '3 Spots'],
    ],
    es: [
      [1, '1 cuña'],
      [2, '2 cuñas'],
    ],
    pt: [
      [1, '1 spot'],
      [5, '5 spots'],
    ],
    zh: [
      [1, '1 条广告'],
      [7, '7 条广告'],
    ],
  };
  for (const [code, counts] of Object.entries(cases)) {
    await loadLang(code);
    for (const [n, words] of counts) assert.equal(spots(n), words, `${code} ${n}`);
  }
  await loadLang('de');
  assert.equal(
    plural(1, '{n} channel · {r} Hz', '{n} channels · {r} Hz', { r: 48000 }),
    '1 Kanal · 48000 Hz',
    'other places are filled too',
  );
  assert.equal(
    plural(2, '{a} of {b} item', '{a} of {b} items', { a: '1', b: '2' }),
    '1 von 2 Elementen',
  );
  await loadLang('en');
});
