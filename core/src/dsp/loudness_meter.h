#pragma once

#include <array>
#include <cstddef>

#include "dsp/biquad.h"

namespace solvane {

/// K-weighted loudness after ITU-R BS.1770, in LUFS and never below -70.
class LoudnessMeter {
 public:
  LoudnessMeter();

  void add(Stereo x) noexcept;

  /// Over the newest 400 ms.
  float momentary() const noexcept { return over_newest(4); }
  /// Over the newest 3 s.
  float short_term() const noexcept { return over_newest(block_means_.size()); }

 private:
  float over_newest(std::size_t blocks) const noexcept;

  StereoBiquad head_shelf_;
  StereoBiquad high_pass_;
  double block_sum_ = 0;
  std::size_t block_frames_ = 0;
  /// The mean power of each of the last blocks of 100 ms, as a ring.
  std::array<double, 30> block_means_{};
  std::size_t blocks_done_ = 0;
};

}  // namespace solvane
