#pragma once

// The cart wall: pads in banks, each holding one library track that plays from memory on the
// engine's cart bus when the presenter fires it. The pads live in the "carts" document, as
// {"banks": [{"name", "pads": [pad or null, ...]}, ...]}, where a pad is {"trackId", "label",
// "color", "mode", "gain"}; of those the studio reads only "trackId", "mode", "gain" and "label".
//
// Pad modes, by the second press while the cart plays: "oneshot" (and any other text, or none)
// stops it with a short fade, "oneshot-restart" starts it again from its beginning, "loop" stops
// it too but plays on repeat until then.
//
// Any thread but a render thread may call anything here. The locks taken (the store's, the
// playing carts', the library's and the cache's) are never held together.

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>

#include "audio/engine_commands.h"
#include "automation/short_threads.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "library/library.h"
#include "logger/notifier.h"
#include "store/store.h"

namespace solvane {

inline constexpr std::size_t kCartCacheTracks = 97;
inline constexpr double kLongestCartSeconds = 900;
inline constexpr float kCartStopFadeSeconds = 0.15F;
/// A pad's gain is stored as given, but a larger one would overflow the programme's filters.
inline constexpr float kLoudestCartGainDb = 60;

inline constexpr std::string_view kCartModeRestart = "oneshot-restart";
inline constexpr std::string_view kCartModeLoop = "loop";

/// Names a pad in the engine and among the carts playing. Pad indexes up to 99 keep pads apart.
std::uint32_t cart_id(std::uint64_t bank, std::uint64_t pad);

struct CartWall {
  CartWall(Store& store, LibraryState& library, EngineCommands& engine,
           Guarded<std::set<std::uint32_t>>& playing, const Notifier& notifier,
           const Clock& clock = real_clock())
      : store(store),
        library(library),
        engine(engine),
        playing(playing),
        notifier(notifier),
        clock(clock) {}
  CartWall(const CartWall&) = delete;
  CartWall& operator=(const CartWall&) = delete;

  Store& store;
  LibraryState& library;
  EngineCommands& engine;
  /// The ids of the carts that sound. The engine's reports keep it in step, so a cart that ends or
  /// is stopped from elsewhere leaves it by itself.
  Guarded<std::set<std::uint32_t>>& playing;
  const Notifier notifier;
  const Clock& clock;
  /// Of a longer file only the beginning is kept and plays, which bounds the cache's memory.
  double longest_cart_seconds = kLongestCartSeconds;

  /// Decoded audio by track id. An entry is never refreshed: a file edited on disk plays as it
  /// was until the cache is emptied, which it is when it is full, or the program restarts.
  Guarded<std::unordered_map<std::string, CartSamples>> cache;

  /// The decoders. Last, so that they end first.
  ShortThreads loaders;
};

/// What a press hands to `cart_start`, possibly on another thread.
struct CartShot {
  Json pad;
  std::string mode;
  Track track;
  std::uint32_t id;
  float gain_db;
};

/// Fires or stops the pad. A pad whose audio is cached starts within one engine block; another
/// one starts once it is decoded, and a file that fails to decode then plays nothing, unreported.
/// Errors: "Empty pad", "Jingle file missing from the library".
Result<> carts_play_pad(CartWall& wall, std::uint64_t bank, std::uint64_t pad);

/// Decodes every pad of the bank into the cache, one after the other on a thread of its own.
/// Returns at once; failures are dropped.
void carts_preload(CartWall& wall, std::uint64_t bank);

/// The track's audio from the cache, else decoded there. Waits for the decoding, which gives up
/// when `stop` is requested.
Result<CartSamples> cart_cache_load(CartWall& wall, const std::string& track_id,
                                    const std::stop_token& stop = {});

/// Sends the cart to the engine and writes its as-run entry.
void cart_start(CartWall& wall, const CartShot& shot, CartSamples samples);

}  // namespace solvane
