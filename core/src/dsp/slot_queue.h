#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

namespace solvane {

/// A bounded queue of objects from one thread to one other; neither end locks, waits or allocates.
template <class T, std::size_t Capacity>
class SlotQueue {
 public:
  /// False when the queue is full.
  bool try_push(T value) noexcept {
    const std::size_t pushed = pushed_.load(std::memory_order_relaxed);
    if (pushed - popped_.load(std::memory_order_acquire) == Capacity) return false;
    slots_[pushed % Capacity].emplace(std::move(value));
    pushed_.store(pushed + 1, std::memory_order_release);
    return true;
  }

  std::optional<T> try_pop() noexcept {
    const std::size_t popped = popped_.load(std::memory_order_relaxed);
    if (popped == pushed_.load(std::memory_order_acquire)) return std::nullopt;
    std::optional<T> value = std::exchange(slots_[popped % Capacity], std::nullopt);
    popped_.store(popped + 1, std::memory_order_release);
    return value;
  }

 private:
  static_assert((Capacity & (Capacity - 1)) == 0, "The counters wrap at a power of two.");

  std::array<std::optional<T>, Capacity> slots_;
  std::atomic<std::size_t> pushed_ = 0;
  std::atomic<std::size_t> popped_ = 0;
};

}  // namespace solvane
