#include "http/gate.h"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <unordered_map>

namespace solvane::http {

struct Gate::Wait {
  std::shared_ptr<const std::function<void()>> drop;
  std::uint64_t serial = 0;
  bool dropped = false;
  /// Only connections that may make room are queued, oldest first, by address.
  bool queued = false;
  std::list<std::shared_ptr<Wait>>::iterator place;
};

struct Gate::State {
  using Queue = std::list<std::shared_ptr<Wait>>;
  /// The number of connections an address has waiting, and the oldest one's serial upside down:
  /// the greatest is the address with the most waiting, and of those the one waiting longest.
  using Weight = std::pair<std::size_t, std::uint64_t>;

  explicit State(const ConnectionLimits& limits) : limits(limits) {}

  Weight weight_of(const Queue& queue) const {
    return {queue.size(), UINT64_MAX - queue.front()->serial};
  }

  void enqueue(const std::string& peer, const std::shared_ptr<Wait>& wait) {
    Queue& queue = queues[peer];
    if (!queue.empty()) heaviest.erase(weight_of(queue));
    wait->place = queue.insert(queue.end(), wait);
    wait->queued = true;
    heaviest.emplace(weight_of(queue), peer);
  }

  void dequeue(const std::string& peer, Wait& wait) {
    const auto found = queues.find(peer);
    heaviest.erase(weight_of(found->second));
    found->second.erase(wait.place);
    wait.queued = false;
    if (found->second.empty()) {
      queues.erase(found);
    } else {
      heaviest.emplace(weight_of(found->second), peer);
    }
  }

  /// The connection that is to make room, out of the count.
  std::shared_ptr<Wait> take_victim() {
    if (heaviest.empty()) return nullptr;
    const std::string peer = heaviest.rbegin()->second;
    std::shared_ptr<Wait> victim = queues.at(peer).front();
    dequeue(peer, *victim);
    victim->dropped = true;
    --waiting;
    return victim;
  }

  const ConnectionLimits limits;
  std::mutex mutex;
  std::size_t open = 0;
  std::size_t waiting = 0;
  std::uint64_t next_serial = 0;
  std::unordered_map<std::string, Queue> queues;
  std::map<Weight, std::string> heaviest;
};

Gate::Pass::Pass(std::shared_ptr<State> state, std::string peer, bool spared)
    : state_(std::move(state)), peer_(std::move(peer)), spared_(spared) {}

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
      if (const auto victim = state_->take_victim()) {
        make_room = victim->drop;
      } else if (!spared_) {
        return false;
      }
    }
    ++state_->waiting;
    wait_ = std::make_shared<Wait>(Wait{.drop = drop_, .serial = state_->next_serial++});
    if (!spared_) state_->enqueue(peer_, wait_);
  }
  if (make_room) (*make_room)();
  return true;
}

void Gate::Pass::stop_waiting() {
  if (!wait_) return;
  const std::lock_guard lock(state_->mutex);
  if (!wait_->dropped) --state_->waiting;
  if (wait_->queued) state_->dequeue(peer_, *wait_);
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

std::optional<Gate::Pass> Gate::admit(std::string peer, bool spared) {
  {
    const std::lock_guard lock(state_->mutex);
    // Sparing this computer's own connections must not cost the descriptors kept for the rest.
    if (state_->open >= state_->limits.open) return std::nullopt;
    ++state_->open;
  }
  Pass pass(state_, std::move(peer), spared);
  if (!pass.start_waiting()) return std::nullopt;
  return pass;
}

}  // namespace solvane::http
