#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "dsp/sample.h"

namespace solvane {

/// Decks 0 and 1 carry the programme; the last one is heard only in the headphones.
inline constexpr std::size_t kDeckCount = 3;
inline constexpr std::size_t kPrelistenDeck = 2;

enum class DeckState : std::uint8_t {
  /// The engine has not yet seen the load.
  pending,
  loaded,
  playing,
  paused,
  /// A fade that ends in a stop is running.
  stopping,
  /// Unloaded, replaced or faded out.
  stopped,
  /// Played to the end of the file.
  finished,
};

/// What the automation, the decoder and the engine know of each other's progress with one load of
/// a deck. Any thread may read it.
struct DeckStatus {
  /// Seconds from the start of the file.
  double position() const {
    return (static_cast<double>(start_frame) + static_cast<double>(frames_played)) / kSampleRate;
  }

  /// Written by `deck_load`.
  std::atomic<std::uint64_t> start_frame = 0;

  // Written by the decoder, `error` first: whoever sees one of the others sees a failure too.
  std::atomic<bool> error = false;
  /// Half a second is ready, or decoding has ended.
  std::atomic<bool> primed = false;
  std::atomic<bool> done = false;

  // Written by the engine.
  std::atomic<std::uint64_t> frames_played = 0;
  std::atomic<DeckState> state = DeckState::pending;
};

}  // namespace solvane
