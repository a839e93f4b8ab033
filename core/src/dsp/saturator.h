#pragma once

#include <cmath>

#include "dsp/sample.h"

namespace solvane {

/// tanh in single precision, within a few units in the last place of the library's, and inline:
/// the library's is several times slower, and every strip calls it every frame.
inline float fast_tanh(float x) noexcept {
  const float size = std::abs(x);
  if (size < 0.625F) {
    // tanh(x)/x as a polynomial in x^2, Chebyshev-fitted to within 4e-9.
    const float u = x * x;
    float p = -0.0056571351843803915F;
    p = p * u + 0.020588191454586372F;
    p = p * u - 0.053720107656628939F;
    p = p * u + 0.13331114055689769F;
    p = p * u - 0.33333259862947528F;
    p = p * u + 0.99999999602272174F;
    return x * p;
  }
  // Beyond 9, tanh is 1 in single precision.
  constexpr float kTwoOverLn2 = 2.8853900817779268F;
  const float rest = size < 9 ? 2 / (std::exp2(size * kTwoOverLn2) + 1) : 0;
  return std::copysign(1 - rest, x);
}

/// Blends in a tanh curve, scaled so that full scale stays just below itself whatever the drive.
class Saturator {
 public:
  void configure(float drive_db, float mix) noexcept {
    drive_ = db_to_gain(std::clamp(drive_db, 0.0F, kHardestDriveDb));
    mix_ = std::clamp(mix, 0.0F, 1.0F);
    norm_ = std::min(1 / std::max(fast_tanh(drive_), kSmallestCurve), kLargestNorm);
  }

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
