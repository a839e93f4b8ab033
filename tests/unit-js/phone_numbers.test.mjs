// The desk's rules for numbers, run under node: what may be dialled and which contacts it offers.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { dialable, suggestions } from '../../assets/js/phones/numbers.js';

test('a typed number keeps what can be dialled, 24 characters at most', () => {
  assert.equal(dialable('+49 (30) 123-45*#'), '+493012345*#');
  assert.equal(dialable('1'.repeat(25)), '1'.repeat(24));
  assert.equal(dialable(undefined), '');
});

test('a suggestion carries the number that matched, four at most', () => {
  const contacts = [
    { name: 'Ana', phone: '+33 1 11 11', phone2: '06 98 76 54' },
    { name: 'Ben', phone: '' },
    ...Array.from({ length: 6 }, (_, i) => ({ name: `N${i}`, phone: `555-000${i}` })),
  ];
  const cases = [
    ['98 7', [['Ana', '06 98 76 54']]],
    ['111', [['Ana', '+33 1 11 11']]],
    ['55', []],
    ['5550', ['N0', 'N1', 'N2', 'N3'].map((name, i) => [name, `555-000${i}`])],
  ];
  for (const [typed, wanted] of cases) {
    const found = suggestions(contacts, typed).map(({ contact, number }) => [contact.name, number]);
    assert.deepEqual(found, wanted, typed);
  }
});
