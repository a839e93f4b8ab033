#pragma once

// Carries samples from one thread to one other. Neither end locks, waits or allocates, so either
// may live in a sound-card callback. An end belongs to one thread at a time and moves as a whole;
// one that was moved from may only be destroyed or assigned to.

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "dsp/sample.h"

namespace solvane {

/// What the two ends share. Indices run over twice the capacity, which tells a full ring from an
/// empty one without giving up a slot.
struct RingBuffer {
  /// Two cache lines, because processors fetch them in pairs.
  static constexpr std::size_t kApart = 128;

  explicit RingBuffer(std::size_t slot_count)
      : capacity(slot_count), slots(std::make_unique<float[]>(slot_count)) {}

  std::size_t slot_of(std::size_t index) const noexcept {
    return index < capacity ? index : index - capacity;
  }
  std::size_t distance(std::size_t from, std::size_t to) const noexcept {
    return to >= from ? to - from : to + 2 * capacity - from;
  }
  std::size_t advanced(std::size_t index, std::size_t count) const noexcept {
    return index + count < 2 * capacity ? index + count : index + count - 2 * capacity;
  }

  const std::size_t capacity;
  const std::unique_ptr<float[]> slots;
  std::atomic<bool> one_end_gone = false;
  alignas(kApart) std::atomic<std::size_t> write_index = 0;
  alignas(kApart) std::atomic<std::size_t> read_index = 0;
};

class RingEnd {
 public:
  explicit RingEnd(std::shared_ptr<RingBuffer> ring) : ring_(std::move(ring)) {}
  RingEnd(RingEnd&&) noexcept = default;
  RingEnd& operator=(RingEnd&& other) noexcept;
  ~RingEnd() { std::move(*this).close(); }

  /// Whether the other end still exists.
  bool peer_alive() const noexcept { return !ring_->one_end_gone.load(std::memory_order_acquire); }

  /// Gives up this end, and returns its share of the memory for another thread to free.
  std::shared_ptr<const void> close() && noexcept;

 protected:
  std::shared_ptr<RingBuffer> ring_;
  std::size_t write_ = 0;
  std::size_t read_ = 0;
};

class RingProducer : public RingEnd {
 public:
  using RingEnd::RingEnd;

  std::size_t free_slots() noexcept {
    read_ = ring_->read_index.load(std::memory_order_acquire);
    return known_free();
  }

  /// False when the ring is full.
  bool push(float sample) noexcept {
    if (!has_room(1)) return false;
    store(sample);
    publish();
    return true;
  }

  /// Stores both samples or neither, so that the channels never change sides.
  bool push_frame(Stereo frame) noexcept {
    if (!has_room(2)) return false;
    store(frame.left);
    store(frame.right);
    publish();
    return true;
  }

  /// Stores as many samples as fit and returns their number. With `channels`, it stops at the
  /// last whole frame that fits.
  std::size_t push_slice(std::span<const float> samples, std::size_t channels = 1) noexcept;

 private:
  std::size_t known_free() const noexcept {
    return ring_->capacity - ring_->distance(read_, write_);
  }
  bool has_room(std::size_t count) noexcept {
    return known_free() >= count || free_slots() >= count;
  }
  void store(float sample) noexcept {
    ring_->slots[ring_->slot_of(write_)] = sample;
    write_ = ring_->advanced(write_, 1);
  }
  void publish() noexcept { ring_->write_index.store(write_, std::memory_order_release); }
};

class RingConsumer : public RingEnd {
 public:
  using RingEnd::RingEnd;

  /// The number of samples waiting.
  std::size_t filled() noexcept {
    write_ = ring_->write_index.load(std::memory_order_acquire);
    return ring_->distance(read_, write_);
  }

  std::optional<float> pop() noexcept {
    if (!holds(1)) return std::nullopt;
    const float sample = take();
    publish();
    return sample;
  }

  /// Takes two samples or none.
  std::optional<Stereo> pop_frame() noexcept {
    if (!holds(2)) return std::nullopt;
    const Stereo frame{take(), take()};
    publish();
    return frame;
  }

  /// Fills all of `samples`, or takes nothing and returns false.
  bool pop_exactly(std::span<float> samples) noexcept {
    if (!holds(samples.size())) return false;
    for (float& sample : samples) sample = take();
    publish();
    return true;
  }

  /// Takes as many samples as wait and fit, and returns their number.
  std::size_t pop_slice(std::span<float> samples) noexcept;

  /// The waiting samples in order, left in the ring until they are skipped.
  std::array<std::span<const float>, 2> peek() noexcept;

  /// Drops the oldest samples; false, and drops nothing, when fewer are waiting.
  bool skip(std::size_t count) noexcept;

 private:
  bool holds(std::size_t count) noexcept {
    return ring_->distance(read_, write_) >= count || filled() >= count;
  }
  float take() noexcept {
    const float sample = ring_->slots[ring_->slot_of(read_)];
    read_ = ring_->advanced(read_, 1);
    return sample;
  }
  void publish() noexcept { ring_->read_index.store(read_, std::memory_order_release); }
};

struct RingEnds {
  RingProducer producer;
  RingConsumer consumer;
};

/// `auto [producer, consumer] = ring_buffer_new(48000);` The capacity counts samples.
RingEnds ring_buffer_new(std::size_t capacity);

}  // namespace solvane
