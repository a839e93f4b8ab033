#pragma once

// The threads that send every listener its mount's stream. Each thread serves its share of the
// listeners in rounds: it takes each mount's chunks once per round and gives every listener what
// it has not had yet in one gathered write, without waiting. A listener who reads slowly or not at
// all falls behind alone, within what its mount holds; one who takes nothing for
// `TakeWatch::kLongestIdle` is let go, so that a crowd that never reads cannot keep the places.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "broadcast/listener_stream.h"

namespace solvane {

class ListenerFanout {
 public:
  /// How often each listener is given what came since.
  static constexpr auto kRoundPeriod = 500ms;
  /// A listener whose connection took nothing is tried again only after this.
  static constexpr auto kStalledRetry = 500ms;
  /// How often a listener is asked whether it hung up (when nothing waits for it) or takes
  /// anything.
  static constexpr auto kPeerCheck = 2s;

  ListenerFanout(const StreamTitle& title, std::size_t threads);
  ~ListenerFanout();

  /// Any thread. The listener is first served at once, then in every round.
  void add(std::unique_ptr<ListenerStream> listener);

 private:
  struct Sender;
  const StreamTitle& title_;
  std::vector<std::unique_ptr<Sender>> senders_;
};

}  // namespace solvane
