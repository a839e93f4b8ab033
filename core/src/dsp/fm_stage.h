#pragma once

#include <array>

#include "dsp/biquad.h"
#include "dsp/smoothing.h"

namespace solvane {

/// Prepares the programme for an FM transmitter: turns the treble down whenever the transmitter's
/// pre-emphasis would overdrive it, and keeps the signal clear of the stereo pilot. The output
/// itself is not pre-emphasised.
class FmStage {
 public:
  FmStage();

  void configure(bool on, float pre_emphasis_us, bool low_pass_on) noexcept;
  Stereo process(Stereo x) noexcept;

 private:
  bool on_ = false;
  bool low_pass_on_ = true;
  StereoBiquad pre_emphasis_;
  OnePoleLowPass left_split_;
  OnePoleLowPass right_split_;
  float treble_gain_ = 1;
  std::array<StereoBiquad, 4> low_pass_;
};

}  // namespace solvane
