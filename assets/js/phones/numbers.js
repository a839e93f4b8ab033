// Phone numbers as the desk takes them: what may be dialled, and the contacts that a typed number
// calls to mind.

const MAX_NUMBER = 24;
/** Fewer digits than this are not a number worth dialling or looking up. */
export const MIN_DIGITS = 3;
const MAX_SUGGESTIONS = 4;

/** What may be dialled of a text: digits, "+", "*" and "#", at most 24 of them. */
export const dialable = (text) =>
  String(text ?? '')
    .replace(/[^0-9+*#]/g, '')
    .slice(0, MAX_NUMBER);

export const digitsOf = (text) => String(text ?? '').replace(/\D/g, '');

/**
 * The contacts whose phone or other phone holds the typed digits, as { contact, number }: the
 * number that matched, so that typing a contact's second phone offers that one.
 */
export function suggestions(contacts, number) {
  const digits = digitsOf(number);
  if (digits.length < MIN_DIGITS) return [];
  const found = [];
  for (const contact of contacts) {
    const matched = [contact?.phone, contact?.phone2].find((each) =>
      digitsOf(each).includes(digits),
    );
    if (matched !== undefined) found.push({ contact, number: String(matched) });
    if (found.length === MAX_SUGGESTIONS) break;
  }
  return found;
}
