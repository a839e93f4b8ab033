#pragma once

#include "audio/strip_bank.h"
#include "presets/mix_cfg.h"

namespace solvane {

/// The gain that dips the music under a voice.
class Ducker {
 public:
  void configure(const DuckCfg& duck) noexcept {
    on_open_mic_ = duck.mode == duck_mode::kMic;
    on_voice_ = duck.mode == duck_mode::kVoice;
    depth_ = db_to_gain(duck.depth);
    attack_ = settling_in(std::max(duck.attack, kFastestAttackSeconds));
    release_ = settling_in(std::max(duck.release, kFastestReleaseSeconds));
  }

  void set_talkover(bool on) noexcept { talkover_ = on; }

  float next_gain(const VoiceBuses& voices) noexcept {
    const bool ducked =
        talkover_ || (on_open_mic_ && voices.any_mic_live) || (on_voice_ && voices.voice_heard);
    const float target = ducked ? depth_ : 1;
    const double moved = (gain_ - target) * (gain_ > target ? attack_ : release_) + target;
    gain_ = std::isfinite(moved) ? moved : 1;
    return gain();
  }

  float gain() const noexcept { return static_cast<float>(gain_); }

 private:
  static constexpr float kFastestAttackSeconds = 0.01F;
  static constexpr float kFastestReleaseSeconds = 0.05F;

  /// Three time constants cover 95 % of the way.
  static float settling_in(float seconds) noexcept { return time_coefficient(seconds * 1000 / 3); }

  bool on_open_mic_ = false;
  bool on_voice_ = false;
  bool talkover_ = false;
  float depth_ = 1;
  float attack_ = 0;
  float release_ = 0;
  /// As a float, a slow release would come to rest short of 1, where its steps round to nothing.
  double gain_ = 1;
};

}  // namespace solvane
