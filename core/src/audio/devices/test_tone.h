#pragma once

// An input that needs no sound card: a steady 1 kHz sine at -12 dBFS on both channels, timed by
// the clock rather than by its ring, so it never runs ahead and catches up after a full ring.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "dsp/ring_buffer.h"

namespace solvane {

class ToneGenerator {
 public:
  static constexpr std::size_t kRingSamples = 48000;

  ToneGenerator(RingProducer ring, Instant start) : ring_(std::move(ring)), start_(start) {}

  /// Writes the frames due by `now` that fit; false once the engine has let the ring go.
  bool pass(Instant now) noexcept;

  std::uint64_t frames_written() const noexcept { return written_; }

 private:
  RingProducer ring_;
  Instant start_;
  std::uint64_t written_ = 0;
  float phase_ = 0;
};

/// Runs a generator on a thread of its own until `running` is cleared or the engine lets its ring
/// go. The thread holds nothing else, so it is left to end by itself.
void start_test_tone(RingProducer ring, std::shared_ptr<const std::atomic<bool>> running);

}  // namespace solvane
