#pragma once

#include <cstdint>

#include "dsp/biquad.h"
#include "dsp/smoothing.h"

namespace solvane {

/// Tells whether someone speaks: the speech band must stand well above the room's own noise for
/// 25 ms on end. It stays active for 450 ms afterwards, to bridge the gaps between words.
class VoiceDetector {
 public:
  void listen(float x) noexcept {
    const float level = std::abs(low_pass_.process(high_pass_.process(x)));
    envelope_ = finite_or(glide(envelope_, level, level > envelope_ ? kAttack : kRelease), 0);
    floor_ = envelope_ < floor_ ? envelope_ : floor_ * kFloorRise;
    floor_ = std::clamp(floor_, kLowestFloor, kHighestFloor);

    if (envelope_ > kThreshold && envelope_ > floor_ * kMargin) {
      if (run_ < kOnsetFrames) {
        ++run_;
      } else {
        active_ = true;
        hang_ = kHangFrames;
      }
    } else {
      run_ = 0;
      if (hang_ > 0) {
        --hang_;
      } else {
        active_ = false;
      }
    }
  }

  bool active() const noexcept { return active_; }

 private:
  static constexpr float kAttack = 0.9958F;              // 5 ms
  static constexpr float kRelease = 0.99958F;            // 50 ms
  static constexpr float kFloorRise = 1.00000298F;       // 1.24 dB a second
  static constexpr float kLowestFloor = 0.0001F;         // -80 dB
  static constexpr float kHighestFloor = 0.0316227749F;  // -30 dB
  static constexpr float kThreshold = 0.0125892541F;     // -38 dB
  static constexpr float kMargin = 3.98107171F;          // 12 dB
  static constexpr std::uint32_t kOnsetFrames = 25 * kSampleRate / 1000;
  static constexpr std::uint32_t kHangFrames = 450 * kSampleRate / 1000;

  Biquad high_pass_{design_high_pass(250, 0.7F)};
  Biquad low_pass_{design_low_pass(3500, 0.7F)};
  float envelope_ = 0;
  float floor_ = 0.001F;
  std::uint32_t run_ = 0;
  std::uint32_t hang_ = 0;
  bool active_ = false;
};

}  // namespace solvane
