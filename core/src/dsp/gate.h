/*
 * Follows the signal with an envelope that jumps up at once and falls over 5 ms, and glides a gain
 * towards either 1 or the reduced level. Reaching the threshold reloads the hold counter, which
 * must run out before the gain may fall.
 */
#pragma once

#include <cstdint>

#include "base/numbers.h"
#include "dsp/smoothing.h"

namespace solvane {

/// Turns a microphone down by `range_db` once it has been quiet for longer than the hold time.
class Gate {
 public:
  struct Settings {
    bool on;
    float threshold_db;
    float range_db;
    float attack_ms;
    float release_ms;
    float hold_ms;
  };

  void configure(const Settings& settings) noexcept {
    on_ = settings.on;
    threshold_ = db_to_gain(settings.threshold_db);
    // Used as a factor, so a negative setting turns down: -20 dB gives 0.1, and -90 dB or less
    // gives 0.
    range_ = db_to_gain(settings.range_db);
    // A negative time would give a coefficient above 1 and drive the gain away from its target.
    attack_ = time_coefficient(std::max(settings.attack_ms, kFastestMs));
    release_ = time_coefficient(std::max(settings.release_ms, kFastestMs));
    // 200 ms become 9600 frames.
    hold_frames_ = saturate_cast<std::uint32_t>(settings.hold_ms * (kSampleRate / 1000.0));
  }

  float process(float x) noexcept {
    if (!on_) return x;
    const float level = std::abs(x);
    envelope_ = finite_or(
        level > envelope_ ? level : envelope_ * kEnvelopeFall + level * (1 - kEnvelopeFall), 0);
    float target = 1;
    if (envelope_ >= threshold_) {
      hold_left_ = hold_frames_;
    } else if (hold_left_ > 0) {
      --hold_left_;
    } else {
      target = range_;
    }
    gain_ = finite_or(glide(gain_, target, target > gain_ ? attack_ : release_), 1);
    return x * gain_;
  }

 private:
  static constexpr float kFastestMs = 0.01F;
  static constexpr float kEnvelopeFall = 0.99584198F;  // 5 ms

  bool on_ = false;
  float threshold_ = 0;
  float range_ = 1;
  float attack_ = 0;
  float release_ = 0;
  std::uint32_t hold_frames_ = 0;
  std::uint32_t hold_left_ = 0;
  float envelope_ = 0;
  float gain_ = 1;
};

}  // namespace solvane
