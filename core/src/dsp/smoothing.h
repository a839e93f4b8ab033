#pragma once

// One-pole smoothing: how every gain and envelope moves without a click.

#include <cmath>
#include <numbers>

#include "dsp/sample.h"

namespace solvane {

/// The coefficient with which `glide` covers 63 % of its way in that time.
inline float time_coefficient(float milliseconds) noexcept {
  return static_cast<float>(std::exp(-1.0 / (milliseconds * 0.001 * kSampleRate)));
}

/// One frame's step towards the target.
inline float glide(float current, float target, float coefficient) noexcept {
  return (current - target) * coefficient + target;
}

/// A gain that follows its target.
class SmoothedGain {
 public:
  SmoothedGain(float initial, float milliseconds)
      : initial_(initial),
        coefficient_(time_coefficient(milliseconds)),
        current_(initial),
        target_(initial) {}

  void set_target(float target) noexcept { target_ = target; }
  float current() const noexcept { return current_; }

  /// Moves on by one frame and returns the new value.
  float next() noexcept {
    return current_ = finite_or(glide(current_, target_, coefficient_), initial_);
  }

 private:
  float initial_;
  float coefficient_;
  float current_;
  float target_;
};

/// Splits a signal gently at a corner frequency; the part above it is the input less the output.
class OnePoleLowPass {
 public:
  void configure(float hertz) noexcept {
    // Below 0 Hz the filter would run away.
    const double corner = std::max(hertz, 0.0F);
    step_ = static_cast<float>(1 - std::exp(-2 * std::numbers::pi * corner / kSampleRate));
  }

  float process(float x) noexcept { return state_ = finite_or(state_ + (x - state_) * step_, 0); }

 private:
  float step_ = 0;
  float state_ = 0;
};

}  // namespace solvane
