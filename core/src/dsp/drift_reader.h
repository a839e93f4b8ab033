#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/ring_buffer.h"
#include "dsp/spline.h"

namespace solvane {

/// Reads a ring that another clock fills. No two clocks agree, so it resamples, a little faster
/// when the ring is fuller than its target and a little slower when it is emptier. It belongs to
/// the reading thread, and allocates only when it is built.
class DriftReader {
 public:
  /// `base_ratio` is the rate of the ring's contents divided by the rate at which frames are read.
  DriftReader(std::size_t channels, double base_ratio, std::size_t target_frames);

  /// `frame` has room for every channel. It is silence until the ring holds the target, and again
  /// after each underrun, so that a source that comes in bursts resumes with its full margin.
  void read_frame(RingConsumer& ring, std::span<float> frame) noexcept;

  /// Cuts a backlog of more than four times the target back to the target. Call it once before
  /// each batch of frames.
  void skip_excess(RingConsumer& ring) const noexcept;

  std::size_t channels() const noexcept { return history_.size(); }
  /// How often the ring ran dry while it was playing.
  std::uint32_t underruns() const noexcept { return underruns_; }

 private:
  bool advance(RingConsumer& ring) noexcept;
  std::size_t frames_in(RingConsumer& ring) const noexcept {
    const std::size_t samples = ring.filled();
    // A division costs more than the rest of a frame.
    return history_.size() == 2 ? samples / 2 : samples / history_.size();
  }

  std::vector<SplineHistory> history_;
  /// One input frame.
  std::vector<float> incoming_;
  double base_ratio_;
  std::size_t target_;
  double correction_per_frame_;
  double phase_ = 0;
  std::uint32_t underruns_ = 0;
  bool primed_ = false;
};

}  // namespace solvane
