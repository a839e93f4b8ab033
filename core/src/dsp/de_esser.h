/*
 * Splits each sample at the corner into a low part and the remainder, follows the level of the
 * remainder, and adds it back with a smoothed gain. Until configure switches it on, samples pass
 * through untouched.
 */
#pragma once

#include "dsp/smoothing.h"

namespace solvane {

/// Turns down only what lies above a corner frequency, and only while that part is too loud.
class DeEsser {
 public:
  struct Settings {
    bool on;
    float corner_hz;
    float threshold_db;
    float largest_reduction_db;
  };

  void configure(const Settings& settings) noexcept {
    on_ = settings.on;
    split_.configure(settings.corner_hz);
    threshold_ = db_to_gain(settings.threshold_db);
    largest_reduction_db_ = settings.largest_reduction_db;
  }

  float process(float x) noexcept {
    if (!on_) return x;
    const float low = split_.process(x);
    // Taken as the difference, so that both parts add up to the input again while the gain is 1.
    const float high = x - low;
    const float level = std::abs(high);
    // Rises at once with a peak and falls gradually, so the gain does not follow single cycles.
    envelope_ =
        finite_or(level > envelope_ ? level : kEnvelopeFall * envelope_ + kEnvelopeRise * level, 0);
    float target = 1;
    if (envelope_ > threshold_) {
      // With 5 dB over the threshold, 4 dB are taken off, unless the largest reduction is smaller.
      const float wanted_db = kReductionPerDb * level_to_db(envelope_ / threshold_);
      target = db_to_gain(-std::min(wanted_db, largest_reduction_db_));
    }
    gain_ = finite_or(glide(gain_, target, gain_ > target ? kAttack : kRelease), 1);
    return high * gain_ + low;
  }

 private:
  static constexpr float kReductionPerDb = 0.8F;
  static constexpr float kEnvelopeFall = 0.9792F;  // 1 ms
  static constexpr float kEnvelopeRise = 1 - kEnvelopeFall;
  static constexpr float kAttack = 0.959F;     // 0.5 ms
  static constexpr float kRelease = 0.99965F;  // 59.5 ms

  bool on_ = false;
  OnePoleLowPass split_;
  float threshold_ = 0;
  float largest_reduction_db_ = 0;
  float envelope_ = 0;
  float gain_ = 1;
};

}  // namespace solvane
