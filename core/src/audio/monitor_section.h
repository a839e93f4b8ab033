#pragma once

#include "audio/strip_bank.h"
#include "presets/mix_cfg.h"

namespace solvane {

struct MonitorFrame {
  Stereo main;
  Stereo speakers;
  Stereo cue;
};

/// What the people in the studio hear. None of it goes on air, unless the main output is wired to
/// the transmitter, and then that carries the bare programme.
class MonitorSection {
 public:
  void configure(const MonitorCfg& monitor) noexcept;

  /// Without headphones, pre-listen and the producer are heard on the main monitor.
  MonitorFrame process(Stereo programme, Stereo cue_deck, const VoiceBuses& voices,
                       bool has_headphones) noexcept;

 private:
  /// A loudspeaker's level, which gives way to the dim level while it could feed back.
  struct Volume {
    float next(bool local_mic_live) noexcept {
      gain.set_target(local_mic_live ? with_open_mic : normal);
      return gain.next();
    }

    float normal = 1;
    float with_open_mic = 1;
    SmoothedGain gain{1, 10};
  };

  Volume main_;
  Volume speakers_;
  bool main_is_programme_ = false;
  bool cue_split_ = false;
  float cue_gain_ = 1;
  float cue_programme_gain_ = 1;
};

}  // namespace solvane
