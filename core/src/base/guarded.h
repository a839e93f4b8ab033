#pragma once

#include <mutex>
#include <utility>

namespace solvane {

/// Access to a guarded value; holds its lock for as long as it lives.
template <class T>
class Locked {
 public:
  Locked(std::unique_lock<std::mutex> lock, T& value) : lock_(std::move(lock)), value_(&value) {}

  /// False only after a `try_lock` that found the lock taken.
  explicit operator bool() const { return lock_.owns_lock(); }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  std::unique_lock<std::mutex> lock_;
  T* value_;
};

/// A value that can only be reached through its lock.
///
/// In `for (auto& x : *guarded.lock())` the lock is gone before the loop starts: name it first.
template <class T>
class Guarded {
 public:
  Guarded() : value_() {}
  template <class First, class... Rest>
  explicit Guarded(First&& first, Rest&&... rest)
      : value_(std::forward<First>(first), std::forward<Rest>(rest)...) {}

  [[nodiscard]] Locked<T> lock() { return {std::unique_lock(mutex_), value_}; }
  [[nodiscard]] Locked<const T> lock() const { return {std::unique_lock(mutex_), value_}; }
  [[nodiscard]] Locked<T> try_lock() {
    return {std::unique_lock(mutex_, std::try_to_lock), value_};
  }

  T copy() const { return *lock(); }

 private:
  mutable std::mutex mutex_;
  T value_;
};

}  // namespace solvane
