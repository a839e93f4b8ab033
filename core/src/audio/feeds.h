#pragma once

// From the engine to the encoders: the programme and the callers' return as streams of equal
// blocks. Neither the engine nor one subscriber ever waits for another.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/channel.h"
#include "base/clock.h"
#include "base/subscribers.h"
#include "dsp/ring_buffer.h"

namespace solvane {

enum class FeedKind { programme, return_feed };

/// 100 ms of interleaved stereo.
inline constexpr std::size_t kFeedBlockSamples = 9600;
inline constexpr std::size_t kFeedBlockBytes = kFeedBlockSamples * sizeof(float);

/// `kFeedBlockBytes` of little-endian 32-bit floats, shared by everyone who took the block.
using FeedBlock = std::shared_ptr<const std::string>;

/// Where one encoder's blocks wait for it.
struct FeedSubscriber {
  static constexpr std::size_t kQueuedBlocks = 60;

  Channel<FeedBlock> blocks{kQueuedBlocks};
  /// What was lost because `blocks` was full. Once it is closed, nothing is counted.
  std::atomic<std::uint64_t> dropped_bytes = 0;
};

/// Safe on any thread.
struct FeedSubscribers {
  Subscribers<FeedKind, FeedBlock> list;
};

/// Blocks made from now on go to `subscriber` for as long as the result lives.
[[nodiscard]] Subscription feed_subscribe(FeedSubscribers& subscribers, FeedKind kind,
                                          std::shared_ptr<FeedSubscriber> subscriber);

/// Offers the block to every subscriber of that kind, without waiting.
void feed_broadcast(const FeedSubscribers& subscribers, FeedKind kind, const FeedBlock& block);

/// The work of the "pcm-fanout" thread.
class FeedPump {
 public:
  static constexpr auto kPeriod = 20ms;
  /// Two seconds, against a period of 20 ms.
  static constexpr std::size_t kRingSamples = 192000;

  FeedPump(RingConsumer programme, RingConsumer return_feed, const FeedSubscribers& subscribers,
           Instant now);

  /// Hands on every whole block. While the programme stays away, its subscribers get a block of
  /// silence now and then, which keeps their connections open.
  void pass(Instant now);

 private:
  bool drain(RingConsumer& ring, FeedKind kind);

  RingConsumer programme_;
  RingConsumer return_feed_;
  const FeedSubscribers& subscribers_;
  Instant last_programme_block_;
};

}  // namespace solvane
