#pragma once

#include "dsp/sample.h"

namespace solvane {

/// Passes the signal unchanged unless set otherwise.
struct BiquadCoefficients {
  float b0 = 1;
  float b1 = 0;
  float b2 = 0;
  float a1 = 0;
  float a2 = 0;
};

/// The range to which every design limits its frequency.
inline constexpr float kLowestFilterHz = 10;
inline constexpr float kHighestFilterHz = 21600;

inline constexpr float kShelfQ = 0.7F;

BiquadCoefficients design_low_pass(float hertz, float q) noexcept;
BiquadCoefficients design_high_pass(float hertz, float q) noexcept;
BiquadCoefficients design_all_pass(float hertz, float q) noexcept;
BiquadCoefficients design_peak(float hertz, float gain_db, float q) noexcept;
BiquadCoefficients design_low_shelf(float hertz, float gain_db, float q = kShelfQ) noexcept;
BiquadCoefficients design_high_shelf(float hertz, float gain_db, float q = kShelfQ) noexcept;

/// A second-order filter in transposed direct form II. New coefficients leave its state alone, so
/// turning a knob does not click; an output that is not finite clears it.
class Biquad {
 public:
  Biquad() = default;
  explicit Biquad(const BiquadCoefficients& coefficients) : c_(coefficients) {}

  void configure(const BiquadCoefficients& coefficients) noexcept { c_ = coefficients; }

  float process(float x) noexcept {
    const float y = c_.b0 * x + s1_;
    if (!std::isfinite(y)) [[unlikely]]
      return s1_ = s2_ = 0;
    s1_ = c_.b1 * x - c_.a1 * y + s2_;
    s2_ = c_.b2 * x - c_.a2 * y;
    return y;
  }

 private:
  BiquadCoefficients c_;
  float s1_ = 0;
  float s2_ = 0;
};

class StereoBiquad {
 public:
  StereoBiquad() = default;
  explicit StereoBiquad(const BiquadCoefficients& coefficients)
      : left_(coefficients), right_(coefficients) {}

  void configure(const BiquadCoefficients& coefficients) noexcept {
    left_.configure(coefficients);
    right_.configure(coefficients);
  }

  Stereo process(Stereo x) noexcept { return {left_.process(x.left), right_.process(x.right)}; }

 private:
  Biquad left_;
  Biquad right_;
};

}  // namespace solvane
