#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "audio/engine_events.h"

namespace solvane {

/// One deck inside the engine: it plays the ring that its decoder fills.
class DeckPlayer {
 public:
  DeckPlayer(std::size_t index, EngineEvents& events) : index_(index), events_(events) {}

  void apply(LoadDeck& command) noexcept;
  void apply(const Play& command) noexcept;
  void apply(const Fade& command) noexcept;
  void apply(const Unload& command) noexcept;
  void apply(const Pause& command) noexcept;

  Stereo next_frame() noexcept { return playing_ && !paused_ ? play_frame() : Stereo{}; }

  /// Frames for which the decoder came too late.
  std::uint32_t underruns() const noexcept { return underruns_; }

 private:
  struct FadeRamp {
    // Doubles, because the step of a slow fade is lost in the rounding of a float.
    double factor = 1;
    double target = 1;
    /// 0 while no fade runs.
    double step = 0;
    bool stop_at_end = false;
  };

  Stereo play_frame() noexcept;
  void advance_fade() noexcept;
  void stop(DeckState final_state) noexcept;
  void report(DeckState state) noexcept;

  std::size_t index_;
  EngineEvents& events_;
  std::optional<RingConsumer> buffer_;
  std::shared_ptr<DeckStatus> status_;
  float gain_ = 1;
  FadeRamp fade_;
  /// Only ever with a buffer.
  bool playing_ = false;
  bool paused_ = false;
  std::uint32_t underruns_ = 0;
};

}  // namespace solvane
