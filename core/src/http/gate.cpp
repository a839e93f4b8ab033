#include "http/gate.h"

#include <list>
#include <mutex>

namespace solvane::http {

struct Gate::Wait {
  std::shared_ptr<const std::function<void()>> drop;
  bool dropped = false;
  /// Only connections that may make room are queued, oldest first.
  bool queued = false;
  std::list<std::shared_ptr<Wait>>::iterator place;
};

struct Gate::State {
  explicit State(const ConnectionLimits& limits) : limits(limits) {}

  const ConnectionLimits limits;
  std::mutex mutex;
  std::size_t open = 0;
  std::size_t waiting = 0;
  std::list<std::shared_ptr<Wait>> queue;
};

Gate::Pass::Pass(std::shared_ptr<State> state, bool spared)
    : state_(std::move(state)), spared_(spared) {}

Gate::Pass::Pass(Pass&&) noexcept = default;

Gate::Pass::~Pass() {
  if (!state_) return;
  stop_waiting();
  const std::lock_guard lock(state_->mutex);
  --state_->open;
}

bool Gate::Pass::start_waiting() {
  std::shared_ptr<const std::function<void()>> make_room;
  {
    const std::lock_guard lock(state_->mutex);
    if (state_->waiting >= state_->limits.waiting) {
      if (!state_->queue.empty()) {
        const std::shared_ptr<Wait> oldest = std::move(state_->queue.front());
        state_->queue.pop_front();
        oldest->queued = false;
        oldest->dropped = true;
        --state_->waiting;
        make_room = std::move(oldest->drop);
      } else if (!spared_) {
        return false;
      }
    }
    ++state_->waiting;
    wait_ = std::make_shared<Wait>(Wait{.drop = drop_});
    if (!spared_) {
      wait_->place = state_->queue.insert(state_->queue.end(), wait_);
      wait_->queued = true;
    }
  }
  if (make_room) (*make_room)();
  return true;
}

void Gate::Pass::stop_waiting() {
  if (!wait_) return;
  const std::lock_guard lock(state_->mutex);
  if (!wait_->dropped) --state_->waiting;
  if (wait_->queued) state_->queue.erase(wait_->place);
  wait_.reset();
}

void Gate::Pass::on_drop(std::function<void()> drop) {
  {
    const std::lock_guard lock(state_->mutex);
    drop_ = std::make_shared<const std::function<void()>>(std::move(drop));
    if (!wait_ || !wait_->dropped) {
      if (wait_) wait_->drop = drop_;
      return;
    }
  }
  (*drop_)();
}

Gate::Gate(const ConnectionLimits& limits) : state_(std::make_shared<State>(limits)) {}

std::optional<Gate::Pass> Gate::admit(bool spared) {
  {
    const std::lock_guard lock(state_->mutex);
    if (!spared && state_->open >= state_->limits.open) return std::nullopt;
    ++state_->open;
  }
  Pass pass(state_, spared);
  if (!pass.start_waiting()) return std::nullopt;
  return pass;
}

}  // namespace solvane::http
