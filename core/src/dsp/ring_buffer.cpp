/*
 * Moves runs of samples in and out of the shared ring in at most two pieces, one up to the end of
 * the storage and one from its start. Each end works on its own copies of the indices and
 * publishes its own index only after it is done with the slots.
 */
#include "dsp/ring_buffer.h"

#include <algorithm>

namespace solvane {

RingEnds ring_buffer_new(std::size_t capacity) {
  const auto ring = std::make_shared<RingBuffer>(capacity);
  return {RingProducer(ring), RingConsumer(ring)};
}

RingEnd& RingEnd::operator=(RingEnd&& other) noexcept {
  if (this == &other) return *this;
  // The old ring must be closed before its pointer is replaced, or its other end would never learn
  // that this one left.
  std::move(*this).close();
  ring_ = std::move(other.ring_);
  write_ = other.write_;
  read_ = other.read_;
  return *this;
}

std::shared_ptr<const void> RingEnd::close() && noexcept {
  if (ring_) ring_->one_end_gone.store(true, std::memory_order_release);
  // The move leaves the pointer null, so the destructor's later call does nothing.
  return std::move(ring_);
}

std::size_t RingProducer::push_slice(std::span<const float> samples,
                                     std::size_t channels) noexcept {
  std::size_t count = std::min(samples.size(), free_slots());
  // With 7 free slots and 2 channels, 6 samples go in.
  if (channels > 1) count -= count % channels;
  const std::size_t slot = ring_->slot_of(write_);
  // With a capacity of 8 and a write index of 14, five samples start at slot 6: two fit before the
  // end, three go to the front, and the index becomes 3.
  const std::size_t before_wrap = std::min(count, ring_->capacity - slot);
  std::copy_n(samples.data(), before_wrap, ring_->slots.get() + slot);
  std::copy_n(samples.data() + before_wrap, count - before_wrap, ring_->slots.get());
  write_ = ring_->advanced(write_, count);
  publish();
  return count;
}

std::array<std::span<const float>, 2> RingConsumer::peek() noexcept {
  const std::size_t count = filled();
  const std::size_t slot = ring_->slot_of(read_);
  const std::size_t before_wrap = std::min(count, ring_->capacity - slot);
  const float* const slots = ring_->slots.get();
  return {std::span(slots + slot, before_wrap), std::span(slots, count - before_wrap)};
}

std::size_t RingConsumer::pop_slice(std::span<float> samples) noexcept {
  std::size_t taken = 0;
  for (const auto run : peek()) {
    const std::size_t count = std::min(run.size(), samples.size() - taken);
    std::copy_n(run.data(), count, samples.data() + taken);
    taken += count;
  }
  skip(taken);
  return taken;
}

bool RingConsumer::skip(std::size_t count) noexcept {
  if (!holds(count)) return false;
  read_ = ring_->advanced(read_, count);
  // Hands the slots back to the producer, which may overwrite them at once; spans from an earlier
  // peek over them must no longer be read.
  publish();
  return true;
}

}  // namespace solvane
