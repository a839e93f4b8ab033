#include "dsp/ring_buffer.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/drift_reader.h"

namespace solvane {
namespace {

TEST(RingBuffer, TellsFullFromEmptyAcrossTheWrap) {
  auto [producer, consumer] = ring_buffer_new(4);
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(producer.push(static_cast<float>(round * 4 + i)));
    EXPECT_FALSE(producer.push(99));
    EXPECT_EQ(consumer.filled(), 4U);
    EXPECT_EQ(producer.free_slots(), 0U);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(consumer.pop(), static_cast<float>(round * 4 + i));
    EXPECT_EQ(consumer.pop(), std::nullopt);
  }
  EXPECT_TRUE(producer.push(1));
  EXPECT_EQ(consumer.pop(), 1.0F);
}

TEST(RingBuffer, PushSliceTakesWhatFitsInTwoPieces) {
  auto [producer, consumer] = ring_buffer_new(8);
  const std::vector<float> first{1, 2, 3, 4, 5};
  ASSERT_EQ(producer.push_slice(first), 5U);
  ASSERT_TRUE(consumer.skip(3));
  const std::vector<float> ten{10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  EXPECT_EQ(producer.push_slice(ten), 6U);
  std::vector<float> got(16);
  got.resize(consumer.pop_slice(got));
  EXPECT_THAT(got, testing::ElementsAre(4, 5, 10, 11, 12, 13, 14, 15));
}

TEST(RingBuffer, SkipDropsAllOrNothing) {
  auto [producer, consumer] = ring_buffer_new(8);
  producer.push(1);
  producer.push(2);
  EXPECT_FALSE(consumer.skip(3));
  EXPECT_EQ(consumer.filled(), 2U);
  EXPECT_TRUE(consumer.skip(2));
  EXPECT_EQ(consumer.filled(), 0U);
}

TEST(RingBuffer, ZeroCapacityIsAlwaysFullAndEmpty) {
  auto [producer, consumer] = ring_buffer_new(0);
  EXPECT_FALSE(producer.push(1));
  EXPECT_EQ(consumer.pop(), std::nullopt);
}

TEST(RingBuffer, ProducerLearnsThatTheConsumerIsGone) {
  auto [producer, consumer] = ring_buffer_new(8);
  EXPECT_TRUE(producer.peer_alive());
  { const RingConsumer gone = std::move(consumer); }
  EXPECT_FALSE(producer.peer_alive());
}

TEST(RingBuffer, CarriesEverySampleInOrderBetweenTwoThreads) {
  static constexpr std::size_t kSamples = 2'000'000;
  // Odd, so that the runs wrap at every place.
  auto [producer, consumer] = ring_buffer_new(1001);
  std::jthread writer([&producer] {
    std::vector<float> run;
    for (std::size_t next = 0; next < kSamples;) {
      run.clear();
      for (std::size_t i = next; i < std::min(next + 1 + next % 97, kSamples); ++i) {
        run.push_back(static_cast<float>(i % 65536));
      }
      std::span<const float> left(run);
      while (!left.empty()) {
        left = left.subspan(producer.push_slice(left));
        if (!left.empty()) std::this_thread::yield();
      }
      next += run.size();
    }
  });
  std::size_t wrong = 0;
  std::vector<float> run(64);
  for (std::size_t next = 0; next < kSamples;) {
    std::size_t taken = 0;
    if (next % 3 == 0) {
      if (const auto sample = consumer.pop()) run[taken++] = *sample;
    } else {
      taken = consumer.pop_slice(std::span(run).first(1 + next % 63));
    }
    for (std::size_t i = 0; i < taken; ++i) {
      wrong += run[i] == static_cast<float>(next++ % 65536) ? 0 : 1;
    }
    if (taken == 0) std::this_thread::yield();
  }
  EXPECT_EQ(wrong, 0U);
}

/// Reads `frames` frames with the ring kept at `fill` frames, and returns how many it consumed.
std::size_t consumed_at_fill(DriftReader& reader, std::size_t fill, std::size_t frames) {
  const std::size_t channels = reader.channels();
  auto [producer, consumer] = ring_buffer_new((fill + 8) * channels);
  const std::vector<float> silence(channels, 0.0F);
  for (std::size_t i = 0; i < fill; ++i) producer.push_slice(silence);
  std::vector<float> frame(channels);
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    reader.read_frame(consumer, frame);
    while (consumer.filled() < fill * channels) {
      producer.push_slice(silence);
      ++consumed;
    }
  }
  return consumed;
}

TEST(DriftReader, ConsumesFasterTheFullerTheRing) {
  struct Case {
    std::size_t fill;
    double base_ratio;
    double per_frame;
  };
  for (const auto [fill, base_ratio, per_frame] :
       {Case{2400, 1, 1}, Case{4800, 1, 1.003}, Case{9600, 1, 1.004}, Case{20000, 1, 1.004},
        Case{2400, 0.91875, 0.91875}}) {
    DriftReader reader(2, base_ratio, 2400);
    const std::size_t consumed = consumed_at_fill(reader, fill, 48000);
    EXPECT_NEAR(static_cast<double>(consumed), per_frame * 48000, 1.0) << fill << " " << base_ratio;
    EXPECT_EQ(reader.underruns(), 0U);
  }
}

TEST(DriftReader, WaitsForItsTargetAndAgainAfterAnUnderrun) {
  auto [producer, consumer] = ring_buffer_new(10000);
  DriftReader reader(2, 1, 2400);
  std::vector<float> frame{7, 7};
  const std::vector<float> ones(2 * 2399, 1.0F);
  producer.push_slice(ones);
  reader.read_frame(consumer, frame);
  EXPECT_THAT(frame, testing::ElementsAre(0, 0));
  EXPECT_EQ(consumer.filled(), 2 * 2399U) << "nothing is taken before the target is reached";

  producer.push_slice(std::vector<float>{1, 1});
  for (int i = 0; i < 2400; ++i) reader.read_frame(consumer, frame);
  EXPECT_EQ(frame[0], 1.0F);
  EXPECT_EQ(reader.underruns(), 0U);

  // One sample short of a frame when the next one is due.
  while (consumer.filled() >= 2) reader.read_frame(consumer, frame);
  producer.push(1);
  const std::uint32_t before = reader.underruns();
  for (int i = 0; i < 3; ++i) reader.read_frame(consumer, frame);
  EXPECT_EQ(reader.underruns(), before + 1) << "only the first missing frame counts";
  EXPECT_THAT(frame, testing::ElementsAre(0, 0));
  producer.push_slice(std::vector<float>(2 * 2000, 1.0F));
  reader.read_frame(consumer, frame);
  EXPECT_THAT(frame, testing::ElementsAre(0, 0)) << "waits for the target again";
}

TEST(DriftReader, SkipsOnlyABacklogOfMoreThanFourTargets) {
  for (const std::size_t waiting : {4 * 100, 4 * 100 + 1}) {
    auto [producer, consumer] = ring_buffer_new(2000);
    producer.push_slice(std::vector<float>(waiting * 2 + 1, 0.0F));
    DriftReader(2, 1, 100).skip_excess(consumer);
    EXPECT_EQ(consumer.filled(), waiting == 400 ? 801U : 201U);
  }
}

/// Ten minutes of a source whose clock runs `ppm` fast or slow, read the way the renderer reads an
/// input: 5 ms blocks, each after a skip_excess.
struct DriftRun {
  std::uint32_t underruns = 0;
  std::size_t skips = 0;
  std::size_t dropped = 0;
  std::size_t least_fill = SIZE_MAX;
  std::size_t most_fill = 0;
  float largest_step = 0;
};

DriftRun run_with_drift(double ppm) {
  constexpr std::size_t kChannels = 2;
  constexpr std::size_t kTarget = 1200;      // 25 ms, as for a sound-card input
  constexpr std::size_t kSourceBlock = 480;  // the source delivers 10 ms at a time
  constexpr std::size_t kReadBlock = 240;    // the renderer's 5 ms
  constexpr double kToneHz = 50;
  auto [producer, consumer] = ring_buffer_new(48000);
  DriftReader reader(kChannels, 1, kTarget);
  const double source_rate = 48000 * (1 + ppm * 1e-6);

  DriftRun run;
  std::vector<float> block(kSourceBlock * kChannels);
  std::vector<float> frame(kChannels);
  std::uint64_t produced = 0;
  float previous = 0;
  bool started = false;
  constexpr std::uint64_t kReads = 10 * 60 * 48000 / kReadBlock;
  for (std::uint64_t read = 0; read < kReads; ++read) {
    // What the source's clock has made by the end of this block.
    const auto due = static_cast<std::uint64_t>(static_cast<double>((read + 1) * kReadBlock) *
                                                source_rate / 48000);
    while (produced + kSourceBlock <= due) {
      for (std::size_t i = 0; i < kSourceBlock; ++i) {
        const double t = static_cast<double>(produced + i) / source_rate;
        const auto value = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * kToneHz * t));
        block[2 * i] = block[2 * i + 1] = value;
      }
      run.dropped += block.size() - producer.push_slice(block);
      produced += kSourceBlock;
    }
    const std::size_t before = consumer.filled() / kChannels;
    reader.skip_excess(consumer);
    if (consumer.filled() / kChannels != before) ++run.skips;
    for (std::size_t i = 0; i < kReadBlock; ++i) {
      reader.read_frame(consumer, frame);
      if (started) run.largest_step = std::max(run.largest_step, std::abs(frame[0] - previous));
      started = started || frame[0] != 0;
      previous = frame[0];
    }
    if (read > 100) {
      const std::size_t fill = consumer.filled() / kChannels;
      run.least_fill = std::min(run.least_fill, fill);
      run.most_fill = std::max(run.most_fill, fill);
    }
  }
  run.underruns = reader.underruns();
  return run;
}

TEST(DriftReader, TenMinutesOfDriftEitherWayLeaveNoGap) {
  // A 50 Hz tone of 0.5 moves at most 0.0033 per frame; a gap or a skip jumps much further.
  constexpr float kLargestToneStep = 0.004F;
  for (const double ppm : {200.0, -200.0}) {
    const DriftRun run = run_with_drift(ppm);
    EXPECT_EQ(run.underruns, 0U) << ppm;
    EXPECT_EQ(run.skips, 0U) << ppm;
    EXPECT_EQ(run.dropped, 0U) << ppm;
    EXPECT_LT(run.largest_step, kLargestToneStep) << ppm;
    EXPECT_GT(run.least_fill, 0U) << ppm;
    EXPECT_LT(run.most_fill, 4 * 1200U) << ppm;
  }
}

}  // namespace
}  // namespace solvane
