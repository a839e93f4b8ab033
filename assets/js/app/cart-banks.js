// The stored cart layout is whatever a screen once sent; screens want full banks.

const BANK_NAMES = ['A', 'B', 'C', 'D'];
export const PADS_PER_BANK = 12;

function padded(list, length) {
  const given = Array.isArray(list) ? list : [];
  return Array.from({ length: Math.max(length, given.length) }, (_, i) => given[i] ?? null);
}

/** At least four banks of at least twelve pads; an empty pad is null. */
export function normaliseCarts(carts) {
  const banks = padded(carts?.banks, BANK_NAMES.length).map((bank, i) => ({
    name: bank?.name ?? BANK_NAMES[i] ?? String(i + 1),
    pads: padded(bank?.pads, PADS_PER_BANK),
  }));
  return { banks };
}

/** The identity of a playing cart in the meter frame: its bank × 100 + its pad. */
export const cartIdentity = (bank, pad) => bank * 100 + pad;

/** The carts that a meter frame says are playing, by identity: { position, duration } in s. */
export function playingCarts(frame) {
  const entries = frame?.m?.carts_playing ?? [];
  return new Map(entries.map(([id, position, duration]) => [id, { position, duration }]));
}
