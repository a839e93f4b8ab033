#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"

namespace solvane {

class Engine;

/// Renders the engine in real time whenever no sound card does, so that the streams and the
/// recorder run on without one. `sound_card_clock` is set while a sound card drives the engine.
class InternalClock {
 public:
  InternalClock(Guarded<Engine>& engine, const std::atomic<bool>& sound_card_clock, Instant now);

  /// Renders what is due. That is counted from a fixed instant, so late ticks add up to no drift.
  void tick(Instant now);

 private:
  Guarded<Engine>& engine_;
  const std::atomic<bool>& sound_card_clock_;
  Instant anchor_;
  std::uint64_t rendered_ = 0;
  /// Nobody listens to it: what matters is what rendering does to taps, feeds and decks.
  std::vector<float> main_output_;
};

/// Starts the "solvane-clock" thread, which ticks every 5 ms.
[[nodiscard]] std::jthread start_internal_clock(Guarded<Engine>& engine,
                                                const std::atomic<bool>& sound_card_clock);

}  // namespace solvane
