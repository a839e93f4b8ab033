/*
 * A detached thread wakes about every 10 ms and tops the ring up to the number of frames that the
 * elapsed time calls for.
 */
#include "audio/devices/test_tone.h"

#include <cmath>
#include <thread>

#include "base/log.h"
#include "dsp/sample.h"

namespace solvane {
namespace {

constexpr auto kPeriod = 10ms;
constexpr float kTwoPi = 6.2831855F;
constexpr float kCyclesPerFrame = 1000.0F / kSampleRate;
constexpr float kPeak = 0.25F;

std::uint64_t frames_due(Duration elapsed) {
  using Frames = std::chrono::duration<std::int64_t, std::ratio<1, kSampleRate>>;
  // A time before the start counts as zero, since a negative count would become huge when
  // unsigned.
  return std::chrono::duration_cast<Frames>(std::max(elapsed, Duration::zero())).count();
}

}  // namespace

bool ToneGenerator::pass(Instant now) noexcept {
  const std::uint64_t due = frames_due(now - start_);
  while (written_ < due) {
    const float value = std::sin(phase_ * kTwoPi) * kPeak;
    // A refused frame advances neither phase nor count, so the next pass resumes the sine at the
    // same point without a jump.
    if (!ring_.push_frame({value, value})) break;
    phase_ = std::fmod(phase_ + kCyclesPerFrame, 1.0F);
    ++written_;
  }
  return ring_.peer_alive();
}

void start_test_tone(RingProducer ring, std::shared_ptr<const std::atomic<bool>> running) {
  try {
    std::thread([generator = ToneGenerator(std::move(ring), monotonic_now()),
                 running = std::move(running)]() mutable {
      while (*running) {
        std::this_thread::sleep_for(kPeriod);
        if (!generator.pass(monotonic_now())) return;
      }
    }).detach();
  } catch (const std::system_error& error) {
    log_error("cannot start the test tone: {}", error.what());
  }
}

}  // namespace solvane
