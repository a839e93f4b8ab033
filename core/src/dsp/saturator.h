#pragma once

#include <cmath>

#include "dsp/float_math.h"
#include "dsp/sample.h"

namespace solvane {

/// Blends in a tanh curve, scaled so that full scale stays just below itself whatever the drive.
class Saturator {
 public:
  void configure(float drive_db, float mix) noexcept {
    drive_ = db_to_gain(std::clamp(drive_db, 0.0F, kHardestDriveDb));
    mix_ = std::clamp(mix, 0.0F, 1.0F);
    norm_ = std::min(1 / std::max(fast_tanh(drive_), kSmallestCurve), kLargestNorm);
  }

  bool on() const noexcept { return mix_ > 0; }

  float process(float x) const noexcept {
    return mix_ > 0 ? x + mix_ * (norm_ * fast_tanh(drive_ * x) * kFullScale - x) : x;
  }
  Stereo process(Stereo x) const noexcept { return {process(x.left), process(x.right)}; }

 private:
  static constexpr float kFullScale = 0.98F;
  /// Long since a square wave; it only keeps the drive finite, since tanh(inf * 0) is not.
  static constexpr float kHardestDriveDb = 300;
  static constexpr float kSmallestCurve = 0.001F;
  static constexpr float kLargestNorm = 4;

  float drive_ = 1;
  float mix_ = 0;
  float norm_ = 1;
};

}  // namespace solvane
