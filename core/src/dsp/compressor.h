#pragma once

#include <utility>

#include "dsp/smoothing.h"

namespace solvane {

/// A soft-knee gain computer. Its detector follows every sample, and attack and release act on the
/// gain reduction. It serves as compressor, leveller and AGC.
class Compressor {
 public:
  struct Settings {
    bool on = true;
    float threshold_db = -20;
    float ratio = 3;
    float knee_db = 6;
    float attack_ms = 5;
    float release_ms = 150;
    float makeup_db = 0;
  };

  Compressor() { configure({}); }

  void configure(const Settings& settings) noexcept;

  bool on() const noexcept { return on_; }

  /// The gain for a frame whose magnitude is `level`, with the make-up; 1 while it is off.
  float next_gain(float level) noexcept {
    if (!on_) return 1;
    const float wanted = level > knee_start_ ? wanted_reduction(level_to_db(level)) : 0;
    reduction_ = finite_or(glide(reduction_, wanted, wanted > reduction_ ? attack_ : release_), 0);
    peak_reduction_ = std::max(peak_reduction_, reduction_);
    // Below this the gain rounds to 1 anyway; a compressor spends most of its time there.
    constexpr float kInaudibleDb = 2.5e-7F;
    return reduction_ < kInaudibleDb ? makeup_ : db_to_gain(-reduction_) * makeup_;
  }

  float process(float x) noexcept { return x * next_gain(std::abs(x)); }
  Stereo process(Stereo x) noexcept { return x * next_gain(peak_of(x)); }

  /// The largest reduction in dB since the last call.
  float take_peak_reduction() noexcept { return std::exchange(peak_reduction_, 0); }

 private:
  float wanted_reduction(float level_db) const noexcept {
    const float over = level_db - threshold_db_;
    if (knee_db_ > 0 && 2 * std::abs(over) <= knee_db_) {
      const float into_knee = over + knee_db_ / 2;
      return slope_ * into_knee * into_knee / (2 * knee_db_);
    }
    return slope_ * std::max(over, 0.0F);
  }

  bool on_;
  float threshold_db_;
  float knee_db_;
  /// The level below which nothing is wanted, which spares quiet frames the logarithm.
  float knee_start_;
  float slope_;
  float attack_;
  float release_;
  float makeup_;
  float reduction_ = 0;
  float peak_reduction_ = 0;
};

}  // namespace solvane
