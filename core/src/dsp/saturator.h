#pragma once

#include "dsp/sample.h"

namespace solvane {

/// Blends in a tanh curve, scaled so that full scale stays just below itself whatever the drive.
class Saturator {
 public:
  void configure(float drive_db, float mix) noexcept {
    drive_ = db_to_gain(std::clamp(drive_db, 0.0F, kHardestDriveDb));
    mix_ = std::clamp(mix, 0.0F, 1.0F);
    scale_ = kFullScale / fast_tanh(drive_);
  }

  float process(float x) const noexcept {
    return mix_ > 0 ? x + mix_ * (scale_ * fast_tanh(drive_ * x) - x) : x;
  }
  Stereo process(Stereo x) const noexcept { return {process(x.left), process(x.right)}; }

 private:
  static constexpr float kFullScale = 0.98F;
  /// Long since a square wave; it only keeps the drive finite.
  static constexpr float kHardestDriveDb = 300;

  /// Lambert's continued fraction, within 0.0001 of tanh and several times faster.
  static float fast_tanh(float x) noexcept {
    constexpr float kReachesOneAt = 4.97F;
    x = std::clamp(x, -kReachesOneAt, kReachesOneAt);
    const float square = x * x;
    return x * (135135 + square * (17325 + square * (378 + square))) /
           (135135 + square * (62370 + square * (3150 + square * 28)));
  }

  float drive_ = 1;
  float mix_ = 0;
  float scale_ = 1;
};

}  // namespace solvane
