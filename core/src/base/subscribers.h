#pragma once

#include <functional>
#include <list>
#include <memory>

#include "base/guarded.h"

namespace solvane {

/// Keeps a callback subscribed. Once it is destroyed, the callback is not running and never will.
using Subscription = std::shared_ptr<void>;

/// Callbacks that are all told of the same thing, on the thread that tells them. A callback runs
/// under the list's lock: it must be quick, and must neither subscribe nor end a subscription.
template <class... Args>
class Subscribers {
 public:
  using Callback = std::function<void(const Args&...)>;

  [[nodiscard]] Subscription add(Callback callback) {
    auto callbacks = callbacks_->lock();
    const auto entry = callbacks->insert(callbacks->end(), std::move(callback));
    return {&*entry, [list = callbacks_, entry](void*) { list->lock()->erase(entry); }};
  }

  void notify(const Args&... args) const {
    const auto callbacks = callbacks_->lock();
    for (const Callback& callback : *callbacks) callback(args...);
  }

  bool empty() const { return callbacks_->lock()->empty(); }

 private:
  using List = Guarded<std::list<Callback>>;
  std::shared_ptr<List> callbacks_ = std::make_shared<List>();
};

}  // namespace solvane
