#pragma once

#include <array>
#include <span>

#include "dsp/biquad.h"
#include "dsp/compressor.h"
#include "dsp/de_esser.h"
#include "dsp/gate.h"
#include "dsp/saturator.h"
#include "presets/strip_cfg.h"

namespace solvane {

/// What a strip does to its signal before the fader.
class VoiceChain {
 public:
  /// Limits what is out of range, and keeps every state, so that a change never clicks.
  void configure(const StripCfg& strip) noexcept;

  /// Processes a run of samples in place, one stage over the whole run after the other. Each
  /// stage then waits only on its own last sample, so the processor overlaps the samples of a run
  /// instead of waiting on the stages before it.
  void process(std::span<float> samples) noexcept;

  float process(float x) noexcept {
    process(std::span(&x, 1));
    return x;
  }

  float take_peak_reduction() noexcept { return compressor_.take_peak_reduction(); }

 private:
  float trim_ = 1;
  Biquad high_pass_;
  Gate gate_;
  std::array<Biquad, 4> equaliser_;
  Compressor compressor_;
  DeEsser de_esser_;
  Saturator saturator_;
  Compressor leveller_;
};

}  // namespace solvane
