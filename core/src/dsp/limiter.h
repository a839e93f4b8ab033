#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "dsp/sample.h"

namespace solvane {

/// A look-ahead peak limiter: the gain starts to fall while a peak is still in the delay, and
/// nothing leaves above the ceiling. Switched off it keeps its delay and its drive, so that the
/// switch does not make the programme jump.
class Limiter {
 public:
  /// 4 ms.
  static constexpr std::size_t kLookAheadFrames = 192;

  struct Settings {
    bool on = true;
    float drive_db = 0;
    float ceiling_db = -1;
    float release_ms = 120;
  };

  Limiter() { configure({}); }

  void configure(const Settings& settings) noexcept;
  Stereo process(Stereo x) noexcept;

  /// The largest reduction in dB since the last call.
  float take_peak_reduction() noexcept;

 private:
  /// The smallest of the last `kLookAheadFrames` values, in amortised constant time.
  class WindowMinimum {
   public:
    float push(float value) noexcept;

   private:
    struct Entry {
      std::uint64_t frame;
      float value;
    };
    Entry& at(std::size_t index) noexcept { return entries_[index % entries_.size()]; }

    /// The values that can still become the minimum, rising from `front_` to `back_`.
    std::array<Entry, 256> entries_{};
    std::size_t front_ = 0;
    std::size_t back_ = 0;
    std::uint64_t frame_ = 0;
  };

  bool on_;
  float drive_;
  float ceiling_;
  float release_;
  WindowMinimum window_;
  std::array<Stereo, kLookAheadFrames> delay_{};
  std::size_t delay_position_ = 0;
  float gain_ = 1;
  float lowest_gain_ = 1;
};

}  // namespace solvane
