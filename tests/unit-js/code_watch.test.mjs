// The code watcher is written into each page and cannot import the socket's module, so it holds
// its own copy of the socket's back-off; this keeps the two the same rule.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

const source = (name) => readFileSync(new URL(`../../assets/js/${name}`, import.meta.url), 'utf8');

function constants(text, names) {
  return names.map((name) => {
    const found = text.match(new RegExp(`const ${name} = ([\\d._]+);`));
    assert.ok(found, `${name} is declared`);
    return Number(found[1].replaceAll('_', ''));
  });
}

test("the code watcher's pauses grow as the socket's back-off does", () => {
  const socket = constants(source('api.js'), [
    'FIRST_BACKOFF_MS',
    'MAX_BACKOFF_MS',
    'BACKOFF_GROWTH',
  ]);
  const watcher = constants(source('code-watch.js'), [
    'FIRST_WAIT_MS',
    'LONGEST_WAIT_MS',
    'GROWTH',
  ]);
  assert.deepEqual(watcher, socket);
  assert.match(source('api.js'), /Math\.min\(MAX_BACKOFF_MS, waitMs \* BACKOFF_GROWTH\)/);
  assert.match(source('code-watch.js'), /Math\.min\(LONGEST_WAIT_MS, waitMs \* GROWTH\)/);
});
