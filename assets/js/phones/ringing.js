// Whether a phone line rings, shown on the page body so that the producer's navigation button
// pulses on every screen, whether or not a phone desk has been opened yet.

/** Marks the page body while a line of the snapshot's "phones" rings, and says whether one does. */
export function markRinging(phones) {
  const ringing = Boolean(phones?.enabled) && (phones.lines ?? []).some(isRinging);
  document.body.classList.toggle('phone-ringing', ringing);
  return ringing;
}

const isRinging = ({ state }) => state === 'ringing';
