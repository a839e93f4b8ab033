#include "base/built_once.h"

#include <utility>

namespace solvane {

BuiltOnce::Text BuiltOnce::kept(std::uint64_t version) const {
  return version_ == version ? text_.lock() : nullptr;
}

BuiltOnce::Text BuiltOnce::build_now(std::unique_lock<std::mutex>& lock, std::uint64_t version,
                                     const Build& build) {
  // Built without the lock, so that who asks meanwhile is told at once to come back.
  building_ = true;
  const std::size_t last_size = last_size_;
  lock.unlock();
  Text built;
  try {
    built = build(last_size);
  } catch (...) {
    finish(lock, version, nullptr);
    throw;
  }
  finish(lock, version, built);
  return built;
}

void BuiltOnce::finish(std::unique_lock<std::mutex>& lock, std::uint64_t version,
                       const Text& built) {
  lock.lock();
  building_ = false;
  if (built) {
    version_ = version;
    text_ = built;
    last_size_ = built->size();
  }
  const std::vector<Again> woken = std::exchange(waiting_, {});
  lock.unlock();
  built_.notify_all();
  for (const auto& again : woken) again();
}

std::optional<BuiltOnce::Text> BuiltOnce::get(std::uint64_t version, const Build& build,
                                              Again again) {
  std::unique_lock lock(mutex_);
  if (Text held = kept(version)) return held;
  if (building_) {
    waiting_.push_back(std::move(again));
    return std::nullopt;
  }
  return build_now(lock, version, build);
}

BuiltOnce::Text BuiltOnce::get(std::uint64_t version, const Build& build) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (Text held = kept(version)) return held;
    if (!building_) return build_now(lock, version, build);
    built_.wait(lock, [this] { return !building_; });
  }
}

}  // namespace solvane
