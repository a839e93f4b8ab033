#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace solvane::http {

/// Turns to build large answers, such as reports, for each peer: at most `at_once` of a peer's are
/// built at a time, and the rest wait in the order they were asked, holding no thread, at most
/// `most_waiting` of a peer's. A waiter whose peer has gone is passed over when its turn comes,
/// and its place in the queue is free again the next time its peer asks. Any thread may call it.
class BuildTurns {
 public:
  /// Held while a build runs: when the last copy goes, the turn passes to the peer's next waiter.
  using Turn = std::shared_ptr<const void>;

  struct Waiter {
    /// Whether whoever asked is still there to take the answer. Never waits.
    std::function<bool()> wanted;
    /// Its turn, on the thread that asked or that gave the last turn back; must not block.
    std::function<void(Turn)> go;
  };

  BuildTurns(std::size_t at_once, std::size_t most_waiting)
      : state_(std::make_shared<State>(at_once, most_waiting)) {}

  /// Starts the waiter at once when the peer has a turn free, else queues it. False, and nothing
  /// kept, when the peer has `most_waiting` waiters already.
  bool ask(const std::string& peer, Waiter waiter);

  /// The peer's waiters that are still wanted, for what a status or a test shows.
  std::size_t waiting(const std::string& peer) const;

 private:
  struct Queue {
    std::size_t building = 0;
    std::deque<Waiter> waiting;
  };
  struct State {
    State(std::size_t at_once, std::size_t most_waiting)
        : at_once(at_once), most_waiting(most_waiting) {}
    const std::size_t at_once;
    const std::size_t most_waiting;
    mutable std::mutex mutex;
    std::map<std::string, Queue, std::less<>> queues;
  };

  static Turn turn_of(const std::shared_ptr<State>& state, const std::string& peer);
  static void pass_on(const std::shared_ptr<State>& state, const std::string& peer);

  std::shared_ptr<State> state_;
};

}  // namespace solvane::http
