/*
 * A press resolves the stored pad to a library track and then takes one of three ways: it fades a
 * cart that sounds, starts cached audio on the calling thread, or hands over to a loader thread
 * that decodes first. Both starting ways end in `cart_start`, which tells the engine, marks the id
 * as playing and logs the start. Preloading fills the cache through the same `cart_cache_load`, so
 * a pad warmed that way starts without a decode. Audio is passed around as shared buffers, so the
 * cache can drop an entry while a cart still uses it.
 */
#include "automation/cart_wall.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "audio/decoder.h"
#include "base/numbers.h"
#include "logger/logger.h"
#include "platform/files.h"

namespace solvane {
namespace {

constexpr std::uint64_t kCartIdsPerBank = 100;

// An index past the end gives a reference to a static null, which outlives the call, so lookups
// can be chained without a check at each level.
const Json& element_at(const Json& array, std::uint64_t index) {
  static const Json kNothing;
  const Json::array_t& all = elements(array);
  return index < all.size() ? all[index] : kNothing;
}

/// The pad as stored, or null for any level that is missing.
Json stored_pad(const Store& store, std::uint64_t bank, std::uint64_t pad) {
  // Returning by value copies the pad while the view still holds the document, so the caller keeps
  // no reference into the store.
  const auto carts = store_view(store, Doc::carts);
  return element_at(member(element_at(member(*carts, "banks"), bank), "pads"), pad);
}

// JSON has no number for NaN or infinity, so such a length is written as null.
Json rounded_seconds(double seconds) {
  if (!std::isfinite(seconds)) return nullptr;
  return std::round(seconds);
}

// The entry is written at the start of the cart, so both lengths come from the library's duration.
Json asrun_entry(const CartShot& shot, UnixMs now) {
  const Track& track = shot.track;
  // Only a label that is not text gives way to the track's title; an empty one is logged as it
  // stands.
  const Json& label = member(shot.pad, "label");
  return {{"t", now},
          {"title", label.is_string() ? label : Json(track.title)},
          {"artist", track.artist},
          {"code", track.code},
          {"kind", kTrackKindNames[track.kind]},
          {"category", track.category},
          {"trackId", track.id},
          {"playedSec", rounded_seconds(track.duration)},
          {"durationSec", rounded_seconds(track.duration)},
          {"source", "cart"},
          {"status", "aired"}};
}

CartSamples cached(CartWall& wall, const std::string& track_id) {
  const auto cache = wall.cache.lock();
  const auto found = cache->find(track_id);
  return found == cache->end() ? nullptr : found->second;
}

/// The library's record says the file is there, and it is: an uncached press would otherwise
/// answer success and play nothing.
bool file_is_there(const Track& track) { return !track.missing && is_file(to_path(track.path)); }

/// Any number, as a float; past a float's range it stops at its largest.
float gain_of(const Json& pad) {
  // The clamp comes before the narrowing because converting a double beyond a float's range is
  // undefined.
  constexpr double kLargest = std::numeric_limits<float>::max();
  const double gain = as_number(member(pad, "gain")).value_or(0);
  return static_cast<float>(std::clamp(gain, -kLargest, kLargest));
}

}  // namespace

// Bank 2, pad 5 becomes 205. The sum is done in double, so a huge index saturates instead of
// wrapping round to another pad's id.
std::uint32_t cart_id(std::uint64_t bank, std::uint64_t pad) {
  const double id = static_cast<double>(bank) * kCartIdsPerBank + static_cast<double>(pad);
  return saturate_cast<std::uint32_t>(id);
}

Result<> carts_play_pad(CartWall& wall, std::uint64_t bank, std::uint64_t pad) {
  Json shape = stored_pad(wall.store, bank, pad);
  const auto track_id = as_text(member(shape, "trackId"));
  if (!track_id) return fail("Empty pad");
  std::string mode = as_text(member(shape, "mode")).value_or("oneshot");
  const std::uint32_t id = cart_id(bank, pad);

  // This comes before the library lookup, so a cart can still be stopped after its track has left
  // the library. The id is erased at once, without waiting for the engine's report, so that the
  // next press starts the cart again.
  if (wall.playing.lock()->contains(id) && mode != kCartModeRestart) {
    engine_send(wall.engine, FadeCart{id, kCartStopFadeSeconds});
    wall.playing.lock()->erase(id);
    wall.notifier.changed = true;
    return {};
  }

  auto track = library_track_by_id(wall.library, *track_id);
  if (!track) return fail("Jingle file missing from the library");
  // Read here because the next line moves the pad into the shot.
  const float gain = gain_of(shape);
  CartShot shot{std::move(shape), std::move(mode), std::move(*track), id, gain};

  if (CartSamples samples = cached(wall, *track_id)) {
    cart_start(wall, shot, std::move(samples));
    return {};
  }
  // Only audio that must be decoded needs the file; a cached pad has already started above.
  if (!file_is_there(shot.track)) return fail("Jingle file missing from the library");
  // The closure owns the shot, since this call returns before the decoding ends.
  wall.loaders.start("cart-loader", [&wall, shot = std::move(shot)](const std::stop_token& stop) {
    auto samples = cart_cache_load(wall, shot.track.id, stop);
    // Audio found in the cache is returned whatever the stop token says, hence the second look at
    // it here.
    if (samples && !stop.stop_requested()) cart_start(wall, shot, *samples);
  });
  return {};
}

void carts_preload(CartWall& wall, std::uint64_t bank) {
  std::vector<std::string> track_ids;
  {
    // The ids are copied out first, so that the store is not held through the decoding of a whole
    // bank.
    const auto carts = store_view(wall.store, Doc::carts);
    const Json& pads = member(element_at(member(*carts, "banks"), bank), "pads");
    for (const Json& pad : elements(pads)) {
      if (auto id = as_text(member(pad, "trackId"))) track_ids.push_back(std::move(*id));
    }
  }
  if (track_ids.empty()) return;
  wall.loaders.start("cart-preload",
                     [&wall, track_ids = std::move(track_ids)](const std::stop_token& stop) {
                       for (const std::string& id : track_ids) {
                         if (stop.stop_requested()) return;
                         (void)cart_cache_load(wall, id, stop);
                       }
                     });
}

// The cache is not locked while decoding, so two threads may decode the same track; the later one
// replaces the entry, and carts already started keep their own buffer.
Result<CartSamples> cart_cache_load(CartWall& wall, const std::string& track_id,
                                    const std::stop_token& stop) {
  if (CartSamples samples = cached(wall, track_id)) return samples;
  const auto track = library_track_by_id(wall.library, track_id);
  if (!track || track->missing) return fail("missing");

  const double longest = std::max(wall.longest_cart_seconds, 0.0);
  // Two floats per frame: 900 s at 48 kHz allows 86,400,000 of them, about 346 MB.
  const auto longest_samples = static_cast<std::size_t>(longest * kSampleRate) * 2;
  auto samples = std::make_shared<std::vector<float>>();
  // Known lengths save the copies of a growing buffer, which for a long bed are large.
  const double expected = std::clamp(track->duration, 0.0, longest);
  samples->reserve(static_cast<std::size_t>(expected * kSampleRate) * 2);
  const auto decoded =
      decode_to_48k(to_path(track->path), 0, longest, [&](std::span<const float> chunk) {
        samples->insert(samples->end(), chunk.begin(), chunk.end());
        // Chunks are appended whole, so the last one may pass the limit; the excess is cut off
        // below.
        return samples->size() < longest_samples && !stop.stop_requested();
      });
  if (!decoded) return Failure(decoded.error());
  // Without this check, audio cut short by a stop could enter the cache as if it were the whole
  // track.
  if (stop.stop_requested()) return fail("stopped");
  if (samples->size() > longest_samples) samples->resize(longest_samples);
  samples->shrink_to_fit();

  CartSamples shared = std::move(samples);
  const auto cache = wall.cache.lock();
  // With 97 entries held, the next store empties the whole cache first; no order of use is kept.
  if (cache->size() >= kCartCacheTracks) cache->clear();
  (*cache)[track_id] = shared;
  return shared;
}

void cart_start(CartWall& wall, const CartShot& shot, CartSamples samples) {
  engine_send(wall.engine, PlayCart{.samples = std::move(samples),
                                    .id = shot.id,
                                    .gain_db = std::min(shot.gain_db, kLoudestCartGainDb),
                                    .looping = shot.mode == kCartModeLoop});
  // The set holds an id once, so restarting a sounding cart adds nothing here, though it is logged
  // again.
  wall.playing.lock()->insert(shot.id);
  wall.notifier.changed = true;
  record_asrun(wall.notifier.logger, asrun_entry(shot, wall.clock.wall()));
}

}  // namespace solvane
