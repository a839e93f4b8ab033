#pragma once

#include <array>
#include <cstdint>
#include <limits>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dsp/biquad.h"

namespace solvane {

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

/// Splits into low, mid and high with fourth-order Linkwitz-Riley filters, so that the three add
/// up to a flat response again.
class Crossover {
 public:
  void configure(float low_split_hz, float high_split_hz) noexcept {
    low_split_.configure(low_split_hz);
    high_split_.configure(high_split_hz);
    low_band_phase_.configure(design_all_pass(high_split_hz, kButterworthQ));
  }

  std::array<Stereo, 3> process(Stereo x) noexcept {
    const auto [low, rest] = low_split_.process(x);
    const auto [mid, high] = high_split_.process(rest);
    return {low_band_phase_.process(low), mid, high};
  }

 private:
  static constexpr float kButterworthQ = 0.7071F;

  /// Low-pass and high-pass of each side at once: lanes 0 and 1 are the left and right below the
  /// split, lanes 2 and 3 above it.
  struct Split {
    void configure(float hertz) noexcept {
      for (QuadBiquad& section : sections) {
        for (std::size_t lane = 0; lane < 2; ++lane) {
          section.configure(lane, design_low_pass(hertz, kButterworthQ));
          section.configure(lane + 2, design_high_pass(hertz, kButterworthQ));
        }
      }
    }
    std::array<Stereo, 2> process(Stereo x) noexcept {
      QuadBiquad::Lanes lanes{x.left, x.right, x.left, x.right};
      for (QuadBiquad& section : sections) lanes = section.process(lanes);
      return {Stereo{lanes[0], lanes[1]}, Stereo{lanes[2], lanes[3]}};
    }

    std::array<QuadBiquad, 2> sections;
  };

  Split low_split_;
  Split high_split_;
  /// Gives the low band the phase shift that the high split gives the other two.
  StereoBiquad low_band_phase_;
};

}  // namespace solvane
