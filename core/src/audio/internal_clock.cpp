/*
 * Renders the engine against the monotonic clock while no sound card drives it. Each tick compares
 * the frames due since the anchor with those already rendered and makes up the difference in
 * blocks.
 */
#include "audio/internal_clock.h"

#include "audio/engine.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kTickPeriod = 5ms;
constexpr std::size_t kChannels = 2;
/// Bounds how long a sound card that has just started finds the engine locked.
constexpr std::uint64_t kLongestBlockFrames = kSampleRate / 10;
/// After a longer stall, such as a suspend, the lost time is dropped instead of rushed through.
constexpr std::uint64_t kLongestCatchUpFrames = kSampleRate;

std::uint64_t frames_in(Duration elapsed) {
  using Frames = std::chrono::duration<std::int64_t, std::ratio<1, kSampleRate>>;
  // Time before the anchor counts as zero, which keeps the unsigned result from wrapping.
  return std::chrono::duration_cast<Frames>(std::max(elapsed, Duration::zero())).count();
}

}  // namespace

InternalClock::InternalClock(Guarded<Engine>& engine, const std::atomic<bool>& sound_card_clock,
                             Instant now)
    : engine_(engine),
      sound_card_clock_(sound_card_clock),
      anchor_(now),
      main_output_(kLongestBlockFrames * kChannels) {}

void InternalClock::tick(Instant now) {
  if (sound_card_clock_) {
    // The count starts afresh for as long as the card runs, so its time is not rendered again once
    // it stops.
    anchor_ = now;
    rendered_ = 0;
    return;
  }
  const std::uint64_t target = frames_in(now - anchor_);
  // After ten seconds without a tick, for instance, all but the last 100 ms are skipped.
  if (target > rendered_ + kLongestCatchUpFrames) rendered_ = target - kLongestBlockFrames;
  while (rendered_ < target) {
    const std::uint64_t frames = std::min(target - rendered_, kLongestBlockFrames);
    // The lock is taken anew for each block and released between them, which lets others reach the
    // engine during a long catch-up.
    const auto engine = engine_.lock();
    engine->set_clock(kInternalClockName);
    engine_render(*engine, std::span(main_output_).first(frames * kChannels), kChannels);
    rendered_ += frames;
  }
}

std::jthread start_internal_clock(Guarded<Engine>& engine,
                                  const std::atomic<bool>& sound_card_clock) {
  return start_precise_periodic_thread(
      "solvane-clock", kTickPeriod,
      [clock = InternalClock(engine, sound_card_clock, monotonic_now())]() mutable {
        clock.tick(monotonic_now());
      });
}

}  // namespace solvane
