/*
 * Cuts the samples from two rings into equal blocks and offers each block to the subscribers of
 * its kind. A block is allocated once and shared by those who take it. The pump's pass has to run
 * often enough that the rings do not fill up.
 */
#include "audio/feeds.h"

#include <array>
#include <bit>

namespace solvane {
namespace {

constexpr auto kLongestProgrammeGap = 400ms;

static_assert(std::endian::native == std::endian::little, "Blocks are the samples' own bytes.");

// The ring must already hold a whole block, because the result of the pop is not looked at.
FeedBlock take_block(RingConsumer& ring) {
  std::array<float, kFeedBlockSamples> samples;
  ring.pop_slice(samples);
  return std::make_shared<std::string>(reinterpret_cast<const char*>(samples.data()),
                                       kFeedBlockBytes);
}

}  // namespace

Subscription feed_subscribe(FeedSubscribers& subscribers, FeedKind kind,
                            std::shared_ptr<FeedSubscriber> subscriber) {
  return subscribers.list.add(
      [kind, taker = std::move(subscriber)](FeedKind offered, const FeedBlock& block) {
        // A failed send counts as a loss only if the channel is still open, which is why that is
        // asked last.
        if (offered != kind || taker->blocks.send(block) || taker->blocks.is_closed()) return;
        taker->dropped_bytes += block->size();
      });
}

void feed_broadcast(const FeedSubscribers& subscribers, FeedKind kind, const FeedBlock& block) {
  subscribers.list.notify(kind, block);
}

FeedPump::FeedPump(RingConsumer programme, RingConsumer return_feed,
                   const FeedSubscribers& subscribers, Instant now)
    : programme_(std::move(programme)),
      return_feed_(std::move(return_feed)),
      subscribers_(subscribers),
      last_programme_block_(now) {}

void FeedPump::pass(Instant now) {
  if (drain(programme_, FeedKind::programme)) last_programme_block_ = now;
  drain(return_feed_, FeedKind::return_feed);
  if (now - last_programme_block_ > kLongestProgrammeGap) {
    feed_broadcast(subscribers_, FeedKind::programme,
                   std::make_shared<std::string>(kFeedBlockBytes, '\0'));
    last_programme_block_ = now;
  }
}

/// Whether the ring held a block.
bool FeedPump::drain(RingConsumer& ring, FeedKind kind) {
  // The division leaves an unfinished block in the ring: of 25000 samples, two blocks go out and
  // 5800 wait for a later pass.
  const std::size_t blocks = ring.filled() / kFeedBlockSamples;
  for (std::size_t i = 0; i < blocks; ++i) feed_broadcast(subscribers_, kind, take_block(ring));
  return blocks > 0;
}

}  // namespace solvane
