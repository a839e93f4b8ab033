#pragma once

#include <array>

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

  float process(float x) noexcept {
    x = high_pass_.process(x * trim_);
    x = gate_.process(x);
    for (Biquad& band : equaliser_) x = band.process(x);
    x = compressor_.process(x);
    x = de_esser_.process(x);
    x = saturator_.process(x);
    x = leveller_.process(x);
    return finite_or(x, 0);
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
