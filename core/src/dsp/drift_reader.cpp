/*
 * Converts the ring's frames to the reader's clock: advance moves a fractional position and pulls
 * in input frames, then read_frame interpolates each channel there. Playback waits for the target
 * fill at the start and after an underrun.
 */
#include "dsp/drift_reader.h"

#include <algorithm>

namespace solvane {
namespace {

/// How much faster the reader runs when the ring holds twice its target.
constexpr double kCorrectionPerTarget = 0.003;
constexpr double kLargestCorrection = 0.004;
constexpr std::size_t kBacklogTargets = 4;

}  // namespace

DriftReader::DriftReader(std::size_t channels, double base_ratio, std::size_t target_frames)
    : history_(std::max<std::size_t>(channels, 1)),
      incoming_(history_.size()),
      base_ratio_(base_ratio),
      target_(target_frames),
      correction_per_frame_(kCorrectionPerTarget /
                            std::max(static_cast<double>(target_frames), 1.0)) {}

void DriftReader::read_frame(RingConsumer& ring, std::span<float> frame) noexcept {
  if (!advance(ring)) {
    std::ranges::fill(frame, 0.0F);
    return;
  }
  for (std::size_t c = 0; c < channels(); ++c) {
    frame[c] = history_[c].at(static_cast<float>(phase_));
  }
}

bool DriftReader::advance(RingConsumer& ring) noexcept {
  const std::size_t waiting = frames_in(ring);
  if (!primed_ && waiting < target_) return false;
  primed_ = true;

  const double excess = static_cast<double>(waiting) - static_cast<double>(target_);
  // With a target of 480 frames, 960 waiting make it run 0.3% faster; from 1120 on the limit of
  // 0.4% holds.
  phase_ += base_ratio_ * (1 + std::clamp(excess * correction_per_frame_, -kLargestCorrection,
                                          kLargestCorrection));
  // One output frame may take no input frame or several, depending on the ratio; the fraction left
  // over is the position between samples.
  for (; phase_ >= 1; phase_ -= 1) {
    if (!ring.pop_exactly(incoming_)) {
      ++underruns_;
      primed_ = false;
      phase_ = 0;
      return false;
    }
    for (std::size_t c = 0; c < incoming_.size(); ++c) {
      history_[c].push(finite_or(incoming_[c], 0));
    }
  }
  return true;
}

void DriftReader::skip_excess(RingConsumer& ring) const noexcept {
  const std::size_t waiting = frames_in(ring);
  // Counts are in frames but the ring skips samples, hence the factor. With a target of 480, 2000
  // waiting frames lose 1520.
  if (waiting > kBacklogTargets * target_) ring.skip((waiting - target_) * channels());
}

}  // namespace solvane
