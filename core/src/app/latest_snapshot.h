#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/built_once.h"
#include "http/budget.h"

namespace solvane {

/// The "studio" event that the snapshots thread built last, one text counted once: what a screen
/// that connects is sent and what "studio:snapshot" answers, so that neither builds a snapshot of
/// its own and what a screen costs does not grow with the rundown. One snapshot is built at a
/// time (by the snapshots thread); any thread may call the rest.
class LatestSnapshot {
 public:
  /// One build: its number and the event's text, null when it was not built (nobody listened) or
  /// found no room.
  struct Built {
    std::uint64_t number = 0;
    http::SharedBytes event;
  };
  using Ready = std::function<void(const Built&)>;
  using Give = std::function<void(const http::SharedBytes&)>;

  /// A screen wants a build although nothing may have changed: the tick asks for one within
  /// 150 ms of the last.
  void want() { wanted_ = true; }
  bool wanted() const { return wanted_; }
  /// A build is asked for: from now until one that began after it is published, the last is out
  /// of date. Takes no lock, for the tick.
  void ask();
  /// A build begins; gives its number.
  std::uint64_t begin();
  /// Whether a caller of `after_next` waits.
  bool awaited() const;
  /// The last event built, however old: a new build that comes out the same need not be sent.
  http::SharedBytes last_event() const;
  /// Keeps the build that `number` began and hands it to those who wait for it. `send`, when
  /// given, is called with it first, under the lock that `give_last` takes, so that a screen that
  /// connects meanwhile gets this one from either, never an older one after it.
  void publish(std::uint64_t number, http::SharedBytes event, const Give& send);

  /// Calls `give` with the last event built, under that lock; false, calling nothing, when there
  /// is none.
  bool give_last(const Give& give) const;
  /// The last build when nothing has been asked since it began, else one with no event.
  Built current() const;
  /// Calls `ready` with the first build that begins after now, on the thread that built it: it
  /// must not wait. The caller sees to it that one is asked for.
  void after_next(Ready ready);

  /// The JSON text of the build's snapshot alone (the event's "d"), for a reply: made once for
  /// each build, its room in `budget` taken first; null when it finds none. Nothing when it is
  /// being made for another: `again` follows once it is.
  std::optional<http::SharedBytes> payload(const Built& built,
                                           const std::shared_ptr<http::ByteBudget>& budget,
                                           BuiltOnce::Again again);

  /// Counts one studio snapshot built, wherever: the studio reports how many.
  void count_build() { ++builds_; }
  std::uint64_t builds() const { return builds_; }

 private:
  mutable std::mutex mutex_;
  Built last_;
  std::atomic<std::uint64_t> asked_ = 0;
  /// The asks that the build under way, and the last one published, began after.
  std::uint64_t asked_when_begun_ = 0;
  std::uint64_t covered_ = 0;
  std::uint64_t begun_ = 0;
  std::vector<std::pair<std::uint64_t, Ready>> waiting_;
  BuiltOnce payloads_;
  std::atomic<std::uint64_t> builds_ = 0;
  std::atomic<bool> wanted_ = false;
};

}  // namespace solvane
