#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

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

/// Four second-order filters side by side, each computed exactly as `Biquad` computes it, in the
/// lanes of one vector.
class QuadBiquad {
 public:
  using Lanes = float __attribute__((vector_size(16)));

  void configure(std::size_t lane, const BiquadCoefficients& coefficients) noexcept {
    b0_[lane] = coefficients.b0;
    b1_[lane] = coefficients.b1;
    b2_[lane] = coefficients.b2;
    a1_[lane] = coefficients.a1;
    a2_[lane] = coefficients.a2;
  }

  Lanes process(Lanes x) noexcept {
    const Lanes y = b0_ * x + s1_;
    if (!all_finite(y)) [[unlikely]]
      return process_clearing(x, y);
    s1_ = b1_ * x - a1_ * y + s2_;
    s2_ = b2_ * x - a2_ * y;
    return y;
  }

 private:
  using Bits = std::uint32_t __attribute__((vector_size(16)));
  static constexpr float kLargest = std::numeric_limits<float>::max();

  static bool all_finite(Lanes x) noexcept {
    constexpr std::uint32_t kAllButSign = 0x7fffffff;
    const auto finite =
        reinterpret_cast<Lanes>(reinterpret_cast<Bits>(x) & kAllButSign) <= kLargest;
#if defined(__SSE__)
    // One instruction instead of taking the lanes apart.
    return _mm_movemask_ps(reinterpret_cast<__m128>(finite)) == 0xf;
#else
    return finite[0] && finite[1] && finite[2] && finite[3];
#endif
  }

  /// A lane whose output is not finite is cleared, as `Biquad` clears itself.
  Lanes process_clearing(Lanes x, Lanes y) noexcept {
    for (int i = 0; i < 4; ++i) {
      if (!std::isfinite(y[i])) {
        y[i] = s1_[i] = s2_[i] = 0;
        continue;
      }
      s1_[i] = b1_[i] * x[i] - a1_[i] * y[i] + s2_[i];
      s2_[i] = b2_[i] * x[i] - a2_[i] * y[i];
    }
    return y;
  }

  Lanes b0_{1, 1, 1, 1};
  Lanes b1_{};
  Lanes b2_{};
  Lanes a1_{};
  Lanes a2_{};
  Lanes s1_{};
  Lanes s2_{};
};

/// Left and right, in two lanes of a `QuadBiquad`.
class StereoBiquad {
 public:
  StereoBiquad() = default;
  explicit StereoBiquad(const BiquadCoefficients& coefficients) { configure(coefficients); }

  void configure(const BiquadCoefficients& coefficients) noexcept {
    lanes_.configure(0, coefficients);
    lanes_.configure(1, coefficients);
  }

  Stereo process(Stereo x) noexcept {
    const QuadBiquad::Lanes y = lanes_.process(QuadBiquad::Lanes{x.left, x.right, 0, 0});
    return {y[0], y[1]};
  }

 private:
  /// The other two lanes stay silent.
  QuadBiquad lanes_;
};

}  // namespace solvane
