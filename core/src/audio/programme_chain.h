#pragma once

#include <array>

#include "audio/meters.h"
#include "dsp/compressor.h"
#include "dsp/crossover.h"
#include "dsp/fm_stage.h"
#include "dsp/limiter.h"
#include "dsp/saturator.h"
#include "presets/master_cfg.h"

namespace solvane {

/// The broadcast processor through which the programme leaves the studio.
class ProgrammeChain {
 public:
  ProgrammeChain() { configure({}); }

  /// Limits what is out of range, and keeps every state, so that a new preset does not interrupt.
  void configure(const MasterCfg& master) noexcept;
  Stereo process(Stereo x) noexcept;

  /// Fills in the gain reductions and starts the next measuring period.
  void take_meters(Meters& meters) noexcept;

 private:
  struct Band {
    Compressor compressor;
    float gain = 1;
  };

  Stereo compress_bands(Stereo x) noexcept;
  Stereo widen(Stereo x) const noexcept;

  Compressor agc_;
  Crossover crossover_;
  std::array<Band, 3> bands_;
  StereoBiquad bass_;
  StereoBiquad air_;
  float width_ = 1;
  Saturator clipper_;
  FmStage fm_;
  Limiter limiter_;
};

}  // namespace solvane
