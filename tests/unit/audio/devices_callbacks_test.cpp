/*
 * Feeds plain buffers to the stream callbacks for main output, auxiliary output and input capture,
 * so no sound card is needed. The main playback tests pull frames from a real engine and count
 * them through its programme feed; the auxiliary and capture tests hold the other end of a ring
 * buffer. Sizes passed to on_data count samples, so each is channels times frames.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "audio/devices/stream_callbacks.h"
#include "audio/engine.h"

namespace solvane {
namespace {

/// An engine whose rendered frames can be counted through its programme feed.
struct CountedEngine {
  // The ring holds 1 << 22 samples, about two million stereo frames, and no test here drains it,
  // so its fill level is the total rendered so far.
  CountedEngine() {
    auto [producer, consumer] = ring_buffer_new(1 << 22);
    feed.emplace(std::move(consumer));
    commands.send(SetProgramFeed{std::move(producer)});
  }
  std::size_t frames() { return feed->filled() / 2; }

  EngineCommands commands;
  EngineEvents events;
  Guarded<Engine> engine{commands, events};
  std::optional<RingConsumer> feed;
};

TEST(DeviceSamples, FloatsBecomeEachDeviceFormat) {
  // Full scale for i16 is 32768, so 0.5 becomes 16384 while 1.0 would overflow and is held at
  // 32767. The u16 values are raised by 32768, which puts silence, and NaN with it, at 32768.
  const std::vector<float> in{1.0F, -1.0F, 0.5F, 0.0F, 2.0F, std::nanf("")};
  std::vector<std::int16_t> i16(in.size());
  std::vector<std::int32_t> i32(in.size());
  std::vector<std::uint16_t> u16(in.size());
  samples_to_device(in, i16.data(), SampleFormat::i16);
  samples_to_device(in, i32.data(), SampleFormat::i32);
  samples_to_device(in, u16.data(), SampleFormat::u16);
  EXPECT_THAT(i16, testing::ElementsAre(32767, -32768, 16384, 0, 32767, 0));
  EXPECT_THAT(i32, testing::ElementsAre(2147483647, -2147483648, 1073741824, 0, 2147483647, 0));
  EXPECT_THAT(u16, testing::ElementsAre(65535, 0, 49152, 32768, 65535, 32768));
}

TEST(DeviceSamples, EachDeviceFormatBecomesFloats) {
  const std::vector<std::int16_t> i16{-32768, 16384};
  const std::vector<std::int32_t> i32{1 << 30, std::numeric_limits<std::int32_t>::min()};
  const std::vector<std::uint16_t> u16{0, 32768};
  std::vector<float> out(2);
  samples_from_device(i16.data(), SampleFormat::i16, out);
  EXPECT_THAT(out, testing::ElementsAre(-1.0F, 0.5F));
  samples_from_device(i32.data(), SampleFormat::i32, out);
  EXPECT_THAT(out, testing::ElementsAre(0.5F, -1.0F));
  samples_from_device(u16.data(), SampleFormat::u16, out);
  EXPECT_THAT(out, testing::ElementsAre(-1.0F, 0.0F));
}

TEST(MainPlayback, AtTheEngineRateRendersOneFramePerDeviceFrame) {
  CountedEngine counted;
  MainPlayback main(counted.engine, "Card", {4, 48000, SampleFormat::f32});
  std::vector<float> device(4 * 480);
  main.on_data(device.data(), device.size());
  EXPECT_EQ(counted.frames(), 480);
  EXPECT_EQ(counted.engine.lock()->clock(), "Card");
}

TEST(MainPlayback, At44100ConsumesExactlyTheEngineRate) {
  CountedEngine counted;
  MainPlayback main(counted.engine, "Card", {2, 44100, SampleFormat::f32});
  std::vector<float> device(2 * 441);
  // A hundred buffers of 441 frames make one second, so 48000 engine frames are due. That is 187.5
  // blocks of 256; rendering 188 gives 48128, inside both bounds.
  for (int i = 0; i < 100; ++i) main.on_data(device.data(), device.size());
  // The converter renders whole blocks of 256 frames, so it may be one block ahead.
  EXPECT_GE(counted.frames(), 48000);
  EXPECT_LT(counted.frames(), 48000 + RateConverter::kBlockFrames);
}

TEST(MainPlayback, PlaysSilenceWhileTheEngineIsBusy) {
  CountedEngine counted;
  MainPlayback unsigned_out(counted.engine, "Card", {2, 48000, SampleFormat::u16});
  MainPlayback float_out(counted.engine, "Card", {2, 48000, SampleFormat::f32});
  // Filled with 1 so that a callback which leaves its buffer untouched fails the test.
  std::vector<std::uint16_t> u16(8, 1);
  std::vector<float> f32(8, 1);
  {
    // The lock is held on this same thread, so a callback that waited for it would never return.
    const auto busy = counted.engine.lock();
    unsigned_out.on_data(u16.data(), u16.size());
    float_out.on_data(f32.data(), f32.size());
  }
  EXPECT_THAT(u16, testing::Each(32768));
  EXPECT_THAT(f32, testing::Each(0.0F));
  EXPECT_EQ(counted.frames(), 0);
}

/// Plays one steady stereo frame, once the ring holds its target, through an aux output.
std::vector<float> play_aux(StreamConfig config, std::size_t start) {
  auto [producer, consumer] = ring_buffer_new(AuxPlayback::kRingSamples);
  for (std::size_t i = 0; i < AuxPlayback::kTargetFrames + 100; ++i) producer.push_frame({1, 2});
  AuxPlayback aux(std::move(consumer), config, start);
  std::vector<float> device(config.channels * 64);
  aux.on_data(device.data(), device.size());
  // Only the last device frame counts, whatever the start of the buffer holds.
  return std::vector(device.end() - config.channels, device.end());
}

TEST(AuxPlayback, PutsThePairOnItsChannelsAndSilenceElsewhere) {
  EXPECT_THAT(play_aux({4, 48000, SampleFormat::f32}, 2), testing::ElementsAre(0, 0, 1, 2));
  EXPECT_THAT(play_aux({4, 48000, SampleFormat::f32}, 0), testing::ElementsAre(1, 2, 0, 0));
  // A mono device gets the mean of the pair, (1 + 2) / 2.
  EXPECT_THAT(play_aux({1, 48000, SampleFormat::f32}, 0), testing::ElementsAre(1.5F));
}

TEST(AuxPlayback, IsSilentUntilTheTargetIsQueued) {
  auto [producer, consumer] = ring_buffer_new(AuxPlayback::kRingSamples);
  // This stops exactly one frame short of the target.
  for (std::size_t i = 0; i + 1 < AuxPlayback::kTargetFrames; ++i) producer.push_frame({1, 1});
  AuxPlayback aux(std::move(consumer), {2, 48000, SampleFormat::f32}, 0);
  std::vector<float> device(2 * 64, 5);
  aux.on_data(device.data(), device.size());
  EXPECT_THAT(device, testing::Each(0.0F));
}

/// Ten minutes of an engine whose clock runs `ppm` fast or slow against a 44.1 kHz card, played
/// through an aux output: the number of device frames, after the first sound, that were silent.
std::size_t aux_gaps_under_drift(double ppm) {
  constexpr std::uint32_t kDeviceRate = 44100;
  constexpr std::size_t kBuffer = 441;
  auto [producer, consumer] = ring_buffer_new(AuxPlayback::kRingSamples);
  AuxPlayback aux(std::move(consumer), {2, kDeviceRate, SampleFormat::f32}, 0);
  std::vector<float> device(2 * kBuffer);
  // Enough for the first push, which also fills the target.
  const std::vector<float> source(2 * (AuxPlayback::kTargetFrames + 2 * kBuffer), 0.5F);
  std::uint64_t written = 0;
  std::uint64_t played = 0;
  std::size_t gaps = 0;
  bool sounding = false;
  // Each turn plays 441 frames, or 10 ms. Over ten minutes 200 ppm adds up to 0.12 s, or 5760
  // engine frames, more than the lead of 2400, so conversion at a fixed ratio would run dry on the
  // slow clock.
  while (played < std::uint64_t{kDeviceRate} * 600) {
    played += kBuffer;
    const double engine_seconds = static_cast<double>(played) / kDeviceRate * (1 + ppm * 1e-6);
    const auto due = static_cast<std::uint64_t>(engine_seconds * 48000) + 2400;
    // What a full ring refuses stays due for the next turn. The subtraction cannot wrap, because
    // due does not shrink and written does not pass it.
    written += producer.push_slice(std::span(source).first(2 * (due - written))) / 2;
    aux.on_data(device.data(), device.size());
    for (std::size_t i = 0; i < device.size(); i += 2) {
      sounding = sounding || device[i] != 0;
      // The source is a constant 0.5, so a zero after the first sound counts as a gap.
      if (sounding && device[i] == 0) ++gaps;
    }
  }
  return gaps;
}

TEST(AuxPlayback, FollowsAnEngineClockThatDrifts) {
  for (const double ppm : {200.0, -200.0}) EXPECT_EQ(aux_gaps_under_drift(ppm), 0) << ppm;
}

TEST(InputCapture, AFullRingTakesWholeFramesOnly) {
  // Room for 7 samples: two whole frames of three channels, and one slot to spare.
  auto [producer, consumer] = ring_buffer_new(7);
  InputCapture input(std::move(producer), {3, 48000, SampleFormat::i16});
  const std::vector<std::int16_t> buffer{1, 2, 3, 4, 5, 6, 7, 8, 9};
  input.on_data(buffer.data(), buffer.size());
  EXPECT_EQ(consumer.filled(), 6);
  consumer.skip(6);
  // Once there is room, the next buffer starts on its own first channel.
  input.on_data(buffer.data(), 3);
  // A seventh sample left in the ring would come out here as 7 / 32768 and put later samples on
  // the wrong channels.
  EXPECT_EQ(consumer.pop(), 1.0F / 32768);
}

}  // namespace
}  // namespace solvane
