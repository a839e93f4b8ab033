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
