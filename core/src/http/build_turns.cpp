#include "http/build_turns.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace solvane::http {
namespace {

/// Drops the waiters nobody waits for any more. They are handed back so that they are destroyed
/// outside the lock: destroying one may answer its peer.
std::vector<BuildTurns::Waiter> drop_unwanted(std::deque<BuildTurns::Waiter>& waiting) {
  std::vector<BuildTurns::Waiter> dropped;
  const auto kept = std::stable_partition(waiting.begin(), waiting.end(),
                                          [](const BuildTurns::Waiter& w) { return w.wanted(); });
  std::move(kept, waiting.end(), std::back_inserter(dropped));
  waiting.erase(kept, waiting.end());
  return dropped;
}

}  // namespace

BuildTurns::Turn BuildTurns::turn_of(const std::shared_ptr<State>& state, const std::string& peer) {
  // Not null, so that the turn reads as taken; it points at nothing it owns.
  static constexpr char kTaken = 0;
  return {static_cast<const void*>(&kTaken), [state, peer](const void*) { pass_on(state, peer); }};
}

void BuildTurns::pass_on(const std::shared_ptr<State>& state, const std::string& peer) {
  std::vector<Waiter> dropped;
  std::optional<Waiter> next;
  {
    const std::lock_guard lock(state->mutex);
    const auto found = state->queues.find(peer);
    if (found == state->queues.end()) return;
    Queue& queue = found->second;
    while (!queue.waiting.empty() && !next) {
      Waiter waiter = std::move(queue.waiting.front());
      queue.waiting.pop_front();
      if (waiter.wanted()) {
        next = std::move(waiter);
      } else {
        dropped.push_back(std::move(waiter));
      }
    }
    // The turn passes on, so the number being built stays.
    if (!next && --queue.building == 0) state->queues.erase(found);
  }
  dropped.clear();
  if (next) next->go(turn_of(state, peer));
}

bool BuildTurns::ask(const std::string& peer, Waiter waiter) {
  std::vector<Waiter> dropped;
  {
    const std::lock_guard lock(state_->mutex);
    Queue& queue = state_->queues[peer];
    dropped = drop_unwanted(queue.waiting);
    if (queue.building >= state_->at_once) {
      if (queue.waiting.size() >= state_->most_waiting) return false;
      queue.waiting.push_back(std::move(waiter));
      return true;
    }
    ++queue.building;
  }
  dropped.clear();
  waiter.go(turn_of(state_, peer));
  return true;
}

std::size_t BuildTurns::waiting(const std::string& peer) const {
  const std::lock_guard lock(state_->mutex);
  const auto found = state_->queues.find(peer);
  if (found == state_->queues.end()) return 0;
  return static_cast<std::size_t>(std::ranges::count_if(
      found->second.waiting, [](const Waiter& waiter) { return waiter.wanted(); }));
}

}  // namespace solvane::http
