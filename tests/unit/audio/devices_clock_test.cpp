/*
 * Checks the two time-driven sources, the engine's internal clock and the test tone, by passing
 * them chosen instants instead of sleeping. Each turns elapsed time into a number of 48 kHz
 * frames, which the tests read from the consumer end of a ring buffer. No test waits for real time
 * to pass, so the results are exact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "audio/devices/test_tone.h"
#include "audio/engine.h"
#include "audio/internal_clock.h"

namespace solvane {
namespace {

struct ClockTest : testing::Test {
  ClockTest() {
    auto [producer, consumer] = ring_buffer_new(1 << 21);
    feed.emplace(std::move(consumer));
    commands.send(SetProgramFeed{std::move(producer)});
  }
  /// Frames rendered since the last call.
  std::uint64_t rendered() {
    // Draining on each call keeps the ring from filling: the long test renders over 14 million
    // frames, and the ring holds about half a million.
    const std::size_t samples = feed->filled();
    feed->skip(samples);
    return samples / 2;
  }

  EngineCommands commands;
  EngineEvents events;
  Guarded<Engine> engine{commands, events};
  std::optional<RingConsumer> feed;
  std::atomic<bool> sound_card_clock = false;
  Instant start = monotonic_now();
  // Declared last because its initialiser uses the engine, the flag and the start time.
  InternalClock clock{engine, sound_card_clock, start};
};

TEST_F(ClockTest, RendersExactly48000FramesPerSecondWhateverTheTicks) {
  std::uint64_t total = 0;
  Duration elapsed{};
  // Uneven ticks, none a whole number of frames long.
  for (int i = 0; i < 60'000; ++i) {
    elapsed += std::chrono::microseconds(4'000 + (i * 7919) % 2'000);
    clock.tick(start + elapsed);
    total += rendered();
  }
  const auto frames_due = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() *
                          48'000 / 1'000'000'000;
  EXPECT_EQ(total, frames_due);
  EXPECT_EQ(engine.lock()->clock(), "internal");
}

TEST_F(ClockTest, IdlesWhileASoundCardRendersAndResumesWithoutAJump) {
  sound_card_clock = true;
  clock.tick(start + 10s);
  EXPECT_EQ(rendered(), 0);
  sound_card_clock = false;
  // The idle tick still moved the clock's reference to 10 s, so only the 5 ms since then are due:
  // 0.005 * 48000 = 240.
  clock.tick(start + 10s + 5ms);
  EXPECT_EQ(rendered(), 240);
}

TEST_F(ClockTest, DropsALongStallButCatchesUpOneSecond) {
  clock.tick(start + 3s);
  // A gap of 3 s is cut to 100 ms of frames and the rest is not owed later, as the next tick
  // renders just its own second.
  EXPECT_EQ(rendered(), 4800);
  clock.tick(start + 4s);
  EXPECT_EQ(rendered(), 48000);
}

TEST(ToneGenerator, WritesAOneKilohertzSineOnBothChannelsAtMinus12Db) {
  auto [producer, consumer] = ring_buffer_new(ToneGenerator::kRingSamples);
  const Instant start = monotonic_now();
  ToneGenerator tone(std::move(producer), start);
  EXPECT_TRUE(tone.pass(start + 1ms));
  // Must stop the test on failure, since the loop dereferences 96 pops.
  ASSERT_EQ(consumer.filled(), 96);
  for (int frame = 0; frame < 48; ++frame) {
    const float left = *consumer.pop();
    const float right = *consumer.pop();
    EXPECT_EQ(left, right);
    EXPECT_NEAR(left, 0.25 * std::sin(2 * M_PI * frame / 48), 1e-6);
  }
}

TEST(ToneGenerator, FillsAStalledRingWithWholeFramesAndCatchesUpInPhase) {
  auto [producer, consumer] = ring_buffer_new(ToneGenerator::kRingSamples + 1);
  const Instant start = monotonic_now();
  ToneGenerator tone(std::move(producer), start);
  tone.pass(start + 1s);
  EXPECT_EQ(tone.frames_written(), 24000);
  EXPECT_EQ(consumer.filled(), 48000);
  consumer.skip(48000);
  // The same instant again: one second is 48000 frames, half were written before, and the other
  // half follow now that there is room.
  tone.pass(start + 1s);
  EXPECT_EQ(tone.frames_written(), 48000);
  // Frame 24000 follows frame 23999 on the same sine; one frame on would be 0.03 away.
  EXPECT_NEAR(*consumer.pop(), 0.25 * std::sin(2 * M_PI * (24000 % 48) / 48), 2e-3);
  std::move(consumer).close();
  EXPECT_FALSE(tone.pass(start + 2s));
}

}  // namespace
}  // namespace solvane
