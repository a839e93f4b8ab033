#pragma once

#include <array>

#include "dsp/biquad.h"

namespace solvane {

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

  struct Split {
    void configure(float hertz) noexcept {
      for (auto& section : below) section.configure(design_low_pass(hertz, kButterworthQ));
      for (auto& section : above) section.configure(design_high_pass(hertz, kButterworthQ));
    }
    std::array<Stereo, 2> process(Stereo x) noexcept {
      return {below[1].process(below[0].process(x)), above[1].process(above[0].process(x))};
    }

    std::array<StereoBiquad, 2> below;
    std::array<StereoBiquad, 2> above;
  };

  Split low_split_;
  Split high_split_;
  /// Gives the low band the phase shift that the high split gives the other two.
  StereoBiquad low_band_phase_;
};

}  // namespace solvane
