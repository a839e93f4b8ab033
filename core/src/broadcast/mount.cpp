/*
 * Turns an encoder's byte stream into numbered chunks in a bounded ring and gives listeners a
 * starting point and snapshots of it. Publishing cuts the input into whole frames or pages before
 * it enters the ring; a listener begins where `start` puts it and then reads on through views.
 * Chunks do not change once pushed, so the ring and its readers share them by pointer. The
 * listeners' places sit under a lock of their own, apart from the audio.
 */
#include "broadcast/mount.h"

#include <algorithm>

namespace solvane {
namespace {

/// However small the encoder's writes, or high its bit rate, the ring stays bounded: far above
/// `Mount::kHeldAudio` of any mount (at 320 kbit/s, 1.6 MB in some 1,700 chunks).
constexpr std::size_t kMostChunks = 16384;
constexpr std::size_t kMostBytes = 4 << 20;

}  // namespace

// The parameter `cfg` is already moved from when `codec` is set, hence `this->cfg`. This relies on
// the order of declaration: `cfg`, then `codec`, then `frames_`.
Mount::Mount(MountCfg cfg, std::function<void()> listeners_changed)
    : cfg(std::move(cfg)),
      codec(mount_codec(this->cfg.codec)),
      listeners_changed(std::move(listeners_changed)),
      frames_(codec.container == "adts" ? AudioFrameSplitter::Kind::adts
                                        : AudioFrameSplitter::Kind::mpeg) {}

const MountChunk* MountView::chunk_holding(std::uint64_t at) const {
  // The last chunk that begins at or before `at` is the sole candidate. With chunks beginning at
  // 100 and 150, the second 30 bytes long, 160 finds the second, while 180 gives null, being just
  // past its end.
  const auto after = std::ranges::upper_bound(chunks, at, {}, &MountChunk::begins_at);
  if (after == chunks.begin()) return nullptr;
  const MountChunk& chunk = **std::prev(after);
  return at < chunk.begins_at + chunk.bytes.size() ? &chunk : nullptr;
}

void Mount::Ring::push(MountChunk chunk, Instant now) {
  chunk.seq = end_seq();
  chunk.begins_at = end_at;
  chunk.published = now;
  chunk.attempt = attempt_seq;
  end_at += chunk.bytes.size();
  bytes += chunk.bytes.size();
  chunks.push_back(std::make_shared<const MountChunk>(std::move(chunk)));
  // Age alone does not evict: what stays must still hold `kRecentBytes`, so that after a long
  // silence of the encoder a newcomer still finds audio to begin with.
  const auto too_old = [&] {
    const MountChunk& oldest = *chunks.front();
    return now - oldest.published > kHeldAudio && bytes - oldest.bytes.size() >= kRecentBytes;
  };
  // The newest chunk stays even if it alone exceeds a bound. `first_seq` rises with each removal,
  // which keeps `chunks[seq - first_seq]` right for the rest.
  while (chunks.size() > 1 && (chunks.size() > kMostChunks || bytes > kMostBytes || too_old())) {
    bytes -= chunks.front()->bytes.size();
    chunks.pop_front();
    ++first_seq;
  }
}

void Mount::publish(std::string_view bytes, Instant now) {
  if (bytes.empty()) return;
  if (codec.is_ogg()) return publish_pages(pages_.feed(bytes), now);
  std::string frames = frames_.feed(bytes);
  if (!frames.empty()) ring_.lock()->push({.bytes = std::move(frames)}, now);
}

void Mount::end_attempt() {
  frames_.drop_pending();
  pages_.drop_pending();
}

void Mount::publish_pages(std::vector<OggPage> pages, Instant now) {
  const auto ring = ring_.lock();
  std::string audio;
  const auto push_audio = [&] {
    if (!audio.empty()) {
      ring->push({.bytes = std::exchange(audio, {}), .headers = ring->headers}, now);
    }
  };
  for (OggPage& page : pages) {
    if (page.begins_stream) {
      // Audio gathered so far belongs to the old attempt, so it is pushed before `attempt_seq` and
      // `headers` change.
      push_audio();
      ring->attempt_seq = ring->end_seq();
      ring->headers = std::make_shared<const std::string>(page.bytes);
      ring->collecting_headers = true;
      ring->push({.bytes = std::move(page.bytes), .header = true}, now);
    } else if (ring->collecting_headers && page.granule == 0) {
      // Builds a new string, because listeners who started earlier may still share the old one.
      ring->headers = std::make_shared<const std::string>(*ring->headers + page.bytes);
      ring->push({.bytes = std::move(page.bytes), .header = true}, now);
    } else {
      // The first page with a nonzero granule ends the headers; a later page with granule 0 counts
      // as audio until another stream begins.
      ring->collecting_headers = false;
      audio += page.bytes;
    }
  }
  push_audio();
}

ListenerStart Mount::start() const {
  const auto ring = ring_.lock();
  StreamPosition position{.seq = ring->end_seq()};
  std::size_t recent = 0;
  // Walks back from the live end. With two chunks of 40000 bytes, the 65536 limit falls in the
  // older one at offset 40000 - 25536 = 14464, so the listener begins with the newer one.
  for (auto chunk = ring->chunks.rbegin(); chunk != ring->chunks.rend(); ++chunk) {
    const std::size_t size = (*chunk)->bytes.size();
    --position.seq;
    if (recent + size >= kRecentBytes) {
      position.offset = size - (kRecentBytes - recent);
      break;
    }
    recent += size;
  }
  // Chunks hold whole frames or pages: begin at the first one that lies wholly among the recent
  // bytes, and for Ogg within the running attempt, whose header pages come first.
  if (position.offset != 0) position = {.seq = position.seq + 1};
  std::shared_ptr<const std::string> prefix;
  if (codec.is_ogg()) {
    // Older audio would not match the headers in `prefix`, and header chunks sent after `prefix`
    // would repeat them.
    position.seq = std::max(position.seq, ring->attempt_seq);
    while (position.seq < ring->end_seq() && ring->chunks[position.seq - ring->first_seq]->header) {
      ++position.seq;
    }
    prefix = ring->headers;
  }
  const std::uint64_t at = position.seq < ring->end_seq()
                               ? ring->chunks[position.seq - ring->first_seq]->begins_at
                               : ring->end_at;
  return {
      .prefix = std::move(prefix), .position = position, .at = at, .attempt = ring->attempt_seq};
}

void Mount::view(MountView& into) const {
  const auto ring = ring_.lock();
  into.first_seq = ring->first_seq;
  into.chunks.assign(ring->chunks.begin(), ring->chunks.end());
  into.closed = ring->closed;
}

void Mount::close() { ring_.lock()->closed = true; }

bool Mount::closed() const { return ring_.lock()->closed; }

std::shared_ptr<ListenerPlace> Mount::count_listener(std::string network) {
  auto place = std::make_shared<ListenerPlace>(std::move(network));
  places_.lock()->push_back(place);
  const std::uint64_t now = listeners.fetch_add(1) + 1;
  // A failed exchange reloads `high`, so a higher peak set meanwhile by another thread is kept.
  std::uint64_t high = peak.load();
  while (high < now && !peak.compare_exchange_weak(high, now)) continue;
  if (listeners_changed) listeners_changed();
  return place;
}

void Mount::uncount_listener(const ListenerPlace& place) {
  {
    const auto places = places_.lock();
    const auto found = std::ranges::find(*places, &place, &std::shared_ptr<ListenerPlace>::get);
    // A place that `let_go` removed is no longer found when its ticket is destroyed, so it is not
    // counted down twice.
    if (found == places->end()) return;
    *found = std::move(places->back());
    places->pop_back();
    listeners.fetch_sub(1);
  }
  // Runs once the lock is released, so that the callback can itself call `places()`.
  if (listeners_changed) listeners_changed();
}

std::vector<std::shared_ptr<ListenerPlace>> Mount::places() const { return places_.copy(); }

void Mount::let_go(ListenerPlace& place) {
  place.let_go = true;
  uncount_listener(place);
}

}  // namespace solvane
