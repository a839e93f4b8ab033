#pragma once

// The threads that send every listener its mount's stream. Each thread serves its share of the
// listeners in rounds: it takes each mount's chunks once per round and gives every listener what
// it has not had yet in one gathered write, without waiting. A listener who reads slowly falls
// behind alone, skips what leaves its mount, and keeps its place until a newcomer needs it more
// (`server_admit_listener`, and the gate through `BodyWriter::set_lag`); one that takes nothing
// for `TakeWatch::kLongestIdle` is let go. They send the HLS files too.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "broadcast/listener_stream.h"
#include "http/budget.h"

namespace solvane {

class ListenerFanout {
 public:
  /// How often each listener is given what came since.
  static constexpr auto kRoundPeriod = 500ms;
  /// A listener whose connection took nothing is tried again only after this.
  static constexpr auto kStalledRetry = 500ms;
  /// How often a listener is asked whether it hung up (when nothing waits for it), takes anything
  /// and how far behind it is.
  static constexpr auto kPeerCheck = 2s;

  /// A reader of an HLS file who has not taken it whole after this cannot keep up: a segment
  /// holds at most 10 s of audio, and the playlist names a new one every few seconds.
  static constexpr Duration kLongestFileSend = 30s;

  ListenerFanout(const StreamTitle& title, std::size_t threads);
  ~ListenerFanout();

  /// Any thread. The listener is first served at once, then in every round.
  void add(std::unique_ptr<ListenerStream> listener);
  /// Any thread. Sends `bytes`, a whole response body, in the same rounds; the response ends once
  /// the peer has taken all of it, and is reset when that takes longer than `kLongestFileSend`.
  void add_file(std::unique_ptr<http::BodyWriter> writer, http::SharedBytes bytes);

 private:
  struct Sender;
  /// Counted in at once, so that a crowd that arrives together is spread.
  Sender& least_busy();

  const StreamTitle& title_;
  std::vector<std::unique_ptr<Sender>> senders_;
};

}  // namespace solvane
