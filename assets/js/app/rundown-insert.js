// Adding to the rundown. One request adds a bounded number of items, and the studio says when it
// took only the first of them, so a long playlist is never cut short without a word.
import { api } from '../api.js';
import { lang, t } from '../i18n.js';
import { toast } from '../ui.js';

/**
 * `rundown:insert` with `okMessage` shown once every item is in. When only part went in, the toast
 * says how many and why instead; a refusal is shown as the studio's error.
 */
export async function insertIntoRundown(params, okMessage) {
  const result = await api.do('rundown:insert', params);
  if (result === true) {
    if (okMessage) toast(okMessage, 'ok');
  } else if (Number.isInteger(result?.added)) {
    const count = (n) => n.toLocaleString(lang);
    const message = t(
      'Only the first {n} of {total} items were added: one request adds at most {n}',
      {
        n: count(result.added),
        total: count(result.added + result.notAdded),
      },
    );
    toast(message, 'warn');
  }
  return result;
}
