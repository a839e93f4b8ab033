/*
 * Drives the feed pump by hand: a test writes numbered samples into the programme and return
 * rings, calls pass with a made-up time, and looks at the blocks that arrive in the subscribers'
 * queues. The fixture keeps the writing ends of both rings and gives the reading ends to the pump.
 * Because the time is an argument, no test has to sleep, but the rings must be filled before the
 * pass that is to see the samples.
 */
#include "audio/feeds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

namespace solvane {
namespace {

struct FeedPumpTest : testing::Test {
  /// Rings of `capacity` samples, numbered from `next` on as they are filled.
  explicit FeedPumpTest(std::size_t capacity = FeedPump::kRingSamples) {
    auto programme = ring_buffer_new(capacity);
    auto return_feed = ring_buffer_new(capacity);
    programme_ring.emplace(std::move(programme.producer));
    return_ring.emplace(std::move(return_feed.producer));
    pump.emplace(std::move(programme.consumer), std::move(return_feed.consumer), subscribers,
                 start);
  }

  // The numbering runs on from call to call, so a sample's value is its position in the stream,
  // exact in a float for the counts used here. The assertion needs room in the ring for the whole
  // count, and on failure it leaves only this function, not the test.
  static void fill(RingProducer& ring, std::size_t count, float& next) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), next);
    next += static_cast<float>(count);
    ASSERT_EQ(ring.push_slice(samples), count);
  }
  void programme(std::size_t count) { fill(*programme_ring, count, programme_next); }
  void returned(std::size_t count) { fill(*return_ring, count, return_next); }

  std::shared_ptr<FeedSubscriber> subscribe(FeedKind kind) {
    auto subscriber = std::make_shared<FeedSubscriber>();
    subscriptions.push_back(feed_subscribe(subscribers, kind, subscriber));
    return subscriber;
  }
  static std::vector<FeedBlock> taken(FeedSubscriber& subscriber) {
    std::vector<FeedBlock> blocks;
    while (auto block = subscriber.blocks.try_receive()) blocks.push_back(std::move(*block));
    return blocks;
  }
  static std::vector<float> samples(const FeedBlock& block) {
    std::vector<float> out(block->size() / sizeof(float));
    std::memcpy(out.data(), block->data(), block->size());
    return out;
  }

  // Members are destroyed in reverse order, so the pump and the subscriptions go before the
  // subscribers they were created with.
  FeedSubscribers subscribers;
  std::vector<Subscription> subscriptions;
  std::optional<RingProducer> programme_ring;
  std::optional<RingProducer> return_ring;
  float programme_next = 0;
  float return_next = 0;
  Instant start = monotonic_now();
  std::optional<FeedPump> pump;
};

TEST_F(FeedPumpTest, CutsWholeBlocksAndKeepsTheRestForLater) {
  const auto listener = subscribe(FeedKind::programme);
  programme(kFeedBlockSamples - 1);
  pump->pass(start + 20ms);
  EXPECT_TRUE(taken(*listener).empty());
  programme(1);
  pump->pass(start + 40ms);
  EXPECT_EQ(taken(*listener).size(), 1);

  // 30000 samples give three blocks of 9600, which use up 28800.
  programme(30000);
  pump->pass(start + 60ms);
  const auto blocks = taken(*listener);
  ASSERT_EQ(blocks.size(), 3);
  for (const FeedBlock& block : blocks) EXPECT_EQ(block->size(), kFeedBlockBytes);
  // 1200 samples wait: 8400 more make the next block.
  programme(kFeedBlockSamples - 1200);
  pump->pass(start + 80ms);
  EXPECT_EQ(taken(*listener).size(), 1);
}

struct SmallRingFeedPumpTest : FeedPumpTest {
  SmallRingFeedPumpTest() : FeedPumpTest(12000) {}
};

TEST_F(SmallRingFeedPumpTest, ABlockAcrossTheEndOfTheRingKeepsItsOrder) {
  const auto listener = subscribe(FeedKind::programme);
  // With 12000 slots the first block uses 9600, so the second has 2400 samples before the end of
  // the ring and 7200 from its beginning.
  programme(kFeedBlockSamples);
  pump->pass(start + 20ms);
  programme(kFeedBlockSamples);
  pump->pass(start + 40ms);
  const auto blocks = taken(*listener);
  ASSERT_EQ(blocks.size(), 2);
  std::vector<float> expected(kFeedBlockSamples);
  std::iota(expected.begin(), expected.end(), static_cast<float>(kFeedBlockSamples));
  EXPECT_EQ(samples(blocks[1]), expected);
}

TEST_F(FeedPumpTest, EachKindReachesOnlyItsOwnSubscribersAndTheSameBlockReachesThemAll) {
  const auto first = subscribe(FeedKind::programme);
  const auto second = subscribe(FeedKind::programme);
  const auto caller = subscribe(FeedKind::return_feed);
  programme(kFeedBlockSamples);
  returned(2 * kFeedBlockSamples);
  pump->pass(start + 20ms);
  const auto to_first = taken(*first);
  const auto to_second = taken(*second);
  ASSERT_EQ(to_first.size(), 1);
  ASSERT_EQ(to_second.size(), 1);
  EXPECT_EQ(to_first[0], to_second[0]);
  EXPECT_EQ(samples(to_first[0]).front(), 0.0F);
  const auto to_caller = taken(*caller);
  ASSERT_EQ(to_caller.size(), 2);
  // Both blocks came from one pass, in order: the last sample of the second is number 19199.
  EXPECT_EQ(samples(to_caller[1]).back(), static_cast<float>(2 * kFeedBlockSamples - 1));
}

TEST_F(FeedPumpTest, ASubscriberThatFallsBehindLosesBlocksAndCountsThem) {
  const auto slow = subscribe(FeedKind::programme);
  const auto quick = subscribe(FeedKind::programme);
  Instant now = start;
  // Two rounds more than the queue holds: slow never reads and loses two blocks, while quick is
  // emptied each round and loses none.
  for (std::size_t i = 0; i < FeedSubscriber::kQueuedBlocks + 2; ++i) {
    programme(kFeedBlockSamples);
    pump->pass(now += 20ms);
    taken(*quick);
  }
  EXPECT_EQ(slow->dropped_bytes, 2 * kFeedBlockBytes);
  EXPECT_EQ(quick->dropped_bytes, 0);
  // Taking one block makes room for one, so the next pass leaves the count as it was.
  ASSERT_TRUE(slow->blocks.try_receive());
  programme(kFeedBlockSamples);
  pump->pass(now += 20ms);
  EXPECT_EQ(slow->dropped_bytes, 2 * kFeedBlockBytes);
}

TEST_F(FeedPumpTest, WithoutProgrammeItsSubscribersGetASilentBlockNowAndThen) {
  const auto listener = subscribe(FeedKind::programme);
  const auto caller = subscribe(FeedKind::return_feed);
  // Fifty passes over one second bring two silent blocks, so silence is not sent at each pass; the
  // return feed gets none.
  for (auto elapsed = 20ms; elapsed <= 1000ms; elapsed += 20ms) pump->pass(start + elapsed);
  const auto blocks = taken(*listener);
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_THAT(samples(blocks[0]), testing::Each(0.0F));
  EXPECT_EQ(blocks[0]->size(), kFeedBlockBytes);
  EXPECT_TRUE(taken(*caller).empty());
}

TEST_F(FeedPumpTest, DrainsTheRingsWithNobodyListening) {
  for (int pass = 1; pass <= 20; ++pass) {
    programme(kFeedBlockSamples);
    returned(kFeedBlockSamples);
    pump->pass(start + pass * 20ms);
  }
  // Nothing may be left behind after 20 blocks through each ring, although no subscriber ever
  // asked for them.
  EXPECT_EQ(programme_ring->free_slots(), FeedPump::kRingSamples);
  EXPECT_EQ(return_ring->free_slots(), FeedPump::kRingSamples);
}

}  // namespace
}  // namespace solvane
