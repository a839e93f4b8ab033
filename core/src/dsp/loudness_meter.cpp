/*
 * Weights each frame with two filters in series and sums the power of both channels into blocks of
 * 100 ms. Finished blocks go into a ring, and a reading averages the newest of them, so it changes
 * only when a block completes.
 */
#include "dsp/loudness_meter.h"

namespace solvane {
namespace {

// The two K-weighting filters as BS.1770 publishes them for 48 kHz.
constexpr BiquadCoefficients kHeadShelf{1.53512485958697F, -2.69169618940638F, 1.19839281085285F,
                                        -1.69065929318241F, 0.73248077421585F};
constexpr BiquadCoefficients kHighPass{1, -2, 1, -1.99004745483398F, 0.99007225036621F};
/// What those filters add at 997 Hz.
constexpr double kWeightingGainDb = 0.691;

constexpr std::size_t kBlockFrames = kSampleRate / 10;
constexpr float kQuietestLufs = -70;

}  // namespace

LoudnessMeter::LoudnessMeter() : head_shelf_(kHeadShelf), high_pass_(kHighPass) {}

void LoudnessMeter::add(Stereo x) noexcept {
  const Stereo weighted = high_pass_.process(head_shelf_.process(x));
  const double left = weighted.left;
  const double right = weighted.right;
  block_sum_ += left * left + right * right;
  if (++block_frames_ < kBlockFrames) return;
  block_means_[blocks_done_++ % block_means_.size()] = block_sum_ / kBlockFrames;
  block_sum_ = 0;
  block_frames_ = 0;
}

float LoudnessMeter::over_newest(std::size_t blocks) const noexcept {
  // Soon after the start fewer blocks exist; averaging only those keeps empty slots out and the
  // index below from running under zero.
  blocks = std::min(blocks, blocks_done_);
  double sum = 0;
  for (std::size_t age = 1; age <= blocks; ++age) {
    sum += block_means_[(blocks_done_ - age) % block_means_.size()];
  }
  // Catches digital silence, a meter without a finished block, and NaN, before the division and
  // the logarithm.
  if (!(sum > 0)) return kQuietestLufs;
  // A full-scale 997 Hz sine on both sides has a weighted power of about 1.17, or 0.691 dB, and so
  // reads 0 LUFS.
  const double lufs = 10 * std::log10(sum / static_cast<double>(blocks)) - kWeightingGainDb;
  return std::max(static_cast<float>(lufs), kQuietestLufs);
}

}  // namespace solvane
