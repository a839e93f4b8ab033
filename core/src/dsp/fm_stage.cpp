/*
 * Runs each frame through a high shelf that imitates pre-emphasis, takes only the peak of that
 * copy to work out a gain, and applies the gain to the part of the original above the corner. An
 * optional low-pass cascade comes last. Filters and gain carry over between frames, so frames must
 * arrive in order.
 */
#include "dsp/fm_stage.h"

namespace solvane {
namespace {

constexpr float kAudioBandHz = 15000;
/// The sections of an eighth-order Butterworth filter.
constexpr std::array kLowPassQs{0.5098F, 0.6013F, 0.9F, 2.5629F};

constexpr float kShortestPreEmphasisUs = 25;
constexpr float kLongestPreEmphasisUs = 100;
// With these a shelf follows the pre-emphasis curve across the audio band.
constexpr float kShelfAboveCorner = 2.2F;
constexpr float kPreEmphasisQ = 0.55F;

constexpr float kCeiling = 0.89F;
constexpr float kAttackStep = 0.0507502556F;     // 0.4 ms
constexpr float kReleaseStep = 0.000347137451F;  // 60 ms

}  // namespace

FmStage::FmStage() {
  for (std::size_t i = 0; i < low_pass_.size(); ++i) {
    low_pass_[i].configure(design_low_pass(kAudioBandHz, kLowPassQs[i]));
  }
}

void FmStage::configure(bool on, float pre_emphasis_us, bool low_pass_on) noexcept {
  on_ = on;
  low_pass_on_ = low_pass_on;
  const float seconds =
      std::clamp(pre_emphasis_us, kShortestPreEmphasisUs, kLongestPreEmphasisUs) * 1e-6F;
  // 50 us gives a corner near 3183 Hz; 15 kHz lies 4.71 times higher, which makes the boost about
  // 13.7 dB.
  const float corner_hz = 1 / (2 * std::numbers::pi_v<float> * seconds);
  const float boost_db = level_to_db(std::hypot(kAudioBandHz / corner_hz, 1.0F));
  pre_emphasis_.configure(
      design_high_shelf(kShelfAboveCorner * corner_hz, boost_db, kPreEmphasisQ));
  left_split_.configure(corner_hz);
  right_split_.configure(corner_hz);
}

Stereo FmStage::process(Stereo x) noexcept {
  if (!on_) return x;
  const float peak = peak_of(pre_emphasis_.process(x));
  // A pre-emphasised peak of 1.78 asks for a gain of 0.5.
  const float target = peak > kCeiling ? kCeiling / peak : 1;
  const float step = treble_gain_ > target ? kAttackStep : kReleaseStep;
  treble_gain_ = finite_or(treble_gain_ + (target - treble_gain_) * step, 1);

  const Stereo low{left_split_.process(x.left), right_split_.process(x.right)};
  // At a gain of 1 the two parts add up to the input again, apart from rounding.
  x = low + (x - low) * treble_gain_;
  if (low_pass_on_) {
    for (StereoBiquad& section : low_pass_) x = section.process(x);
  }
  return x;
}

}  // namespace solvane
