/*
 * Scales the input by the drive, works out the gain its peak needs, and applies the smoothed gain
 * to the frame that entered the delay 192 frames earlier. The window minimum keeps a short peak's
 * demand in force while that peak travels through the delay.
 */
#include "dsp/limiter.h"

#include <utility>

#include "dsp/smoothing.h"

namespace solvane {
namespace {

constexpr float kAttack = 0.984496415F;  // a third of the look-ahead
constexpr float kFastestReleaseMs = 0.01F;

}  // namespace

void Limiter::configure(const Settings& settings) noexcept {
  on_ = settings.on;
  drive_ = db_to_gain(settings.drive_db);
  ceiling_ = db_to_gain(std::min(settings.ceiling_db, 0.0F));
  release_ = time_coefficient(std::max(settings.release_ms, kFastestReleaseMs));
}

Stereo Limiter::process(Stereo x) noexcept {
  x = finite_or_silence(x * drive_);
  const float peak = peak_of(x);
  const float wanted = window_.push(on_ && peak > ceiling_ ? ceiling_ / peak : 1);
  gain_ = finite_or(glide(gain_, wanted, gain_ > wanted ? kAttack : release_), 1);
  lowest_gain_ = std::min(lowest_gain_, gain_);

  // With a ceiling of 1, a lone peak of 2 wants 0.5; 192 steps down from 1 reach about 0.525, and
  // the resulting 1.05 is clipped.
  const Stereo out = std::exchange(delay_[delay_position_], x) * gain_;
  if (++delay_position_ == delay_.size()) delay_position_ = 0;
  // The attack covers only 95 % of its way within the look-ahead; the rest is clipped.
  return on_ ? limited(out, ceiling_) : out;
}

float Limiter::take_peak_reduction() noexcept {
  return std::max(0.0F, -level_to_db(std::exchange(lowest_gain_, 1)));
}

float Limiter::WindowMinimum::push(float value) noexcept {
  while (back_ != front_ && at(back_ - 1).value >= value) --back_;
  // Older values that are not smaller have just been dropped: after 0.5 and 0.8, a 0.6 leaves 0.5
  // and 0.6.
  at(back_++) = {frame_, value};
  // One entry arrives per frame, so at most one expires per call.
  if (at(front_).frame + kLookAheadFrames <= frame_) ++front_;
  ++frame_;
  return at(front_).value;
}

}  // namespace solvane
