// Estimated start times of the rundown, from durations, cue points and crossfades.

const SHORT_OVERLAP_KINDS = ['jingle', 'sweeper', 'id', 'advert'];
const NO_OVERLAP_KINDS = ['podcast', 'news'];
const UNKNOWN_LENGTH_S = 180;

export const isPlayable = (item) => item.state === 'queued' && item.type !== 'note';

export const crossfadeSeconds = (crossfade) => crossfade?.seconds ?? 3;

function lengthSeconds(track) {
  if (!track) return UNKNOWN_LENGTH_S;
  return (track.cueOut > 0 ? track.cueOut : track.duration) - (track.cueIn ?? 0);
}

/** The studio lets the next item in over at most the second half of the one before. */
export const longestOverlapSeconds = (track) => Math.max(0, lengthSeconds(track) / 2);

function overlapSeconds(a, b, crossfade) {
  if (!a || !b) return 0;
  const either = (kinds) => kinds.includes(a.kind) || kinds.includes(b.kind);
  let overlap = either(NO_OVERLAP_KINDS) ? 0 : crossfadeSeconds(crossfade);
  if (either(SHORT_OVERLAP_KINDS)) overlap = crossfade?.jingleOverlap ?? 0.4;
  return Math.min(overlap, longestOverlapSeconds(a));
}

/**
 * Maps the uids of `items`, which follow the one on `deck`, to their start instants. Nobody knows
 * how long a live segment takes, so nothing after a stop marker gets a time.
 */
export function estimateStarts({ now, deck, items, crossfade, trackOf }) {
  const starts = new Map();
  let at = now;
  let previous = deck && trackOf(deck.trackId);
  let previousSeconds = deck?.rem ?? 0;
  for (const item of items.filter(isPlayable)) {
    const track = item.type === 'track' ? trackOf(item.trackId) : null;
    at += Math.max(0, previousSeconds - overlapSeconds(previous, track, crossfade)) * 1000;
    starts.set(item.uid, at);
    if (item.type === 'stop') break;
    previous = track;
    previousSeconds = lengthSeconds(track);
  }
  return starts;
}
