#pragma once

#include <array>
#include <cstddef>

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

  /// The stages in the order that the signal takes.
  enum class Stage {
    high_pass,
    gate,
    low_shelf,
    mid,
    presence,
    high_shelf,
    compressor,
    de_esser,
    saturator,
    leveller
  };
  static constexpr std::size_t kStages = static_cast<std::size_t>(Stage::leveller) + 1;

  /// One stage for one sample. Running a stage over several chains and samples before the next
  /// keeps many independent sums in flight, where the whole chain for one sample would wait on
  /// each stage in turn.
  template <Stage S>
  float step(float x) noexcept {
    if constexpr (S == Stage::high_pass) return high_pass_.process(x * trim_);
    if constexpr (S == Stage::gate) return gate_.process(x);
    if constexpr (S >= Stage::low_shelf && S <= Stage::high_shelf) {
      return equaliser_[static_cast<std::size_t>(S) - static_cast<std::size_t>(Stage::low_shelf)]
          .process(x);
    }
    if constexpr (S == Stage::compressor) return compressor_.on() ? compressor_.process(x) : x;
    if constexpr (S == Stage::de_esser) return de_esser_.process(x);
    if constexpr (S == Stage::saturator) return saturator_.process(x);
    // The last stage: whatever is not finite leaves the strip as silence.
    if constexpr (S == Stage::leveller)
      return finite_or(leveller_.on() ? leveller_.process(x) : x, 0);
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
