#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "http/blocking_pool.h"
#include "http/shares.h"

namespace solvane {

/// What one computer's requests that act on the air may run at once, all its screens together:
/// more than an operator's hands ask at a time. They run on the pool's own lane for the air, so
/// that no crowd of other requests holds them up, and what one computer sends cannot take it all.
inline constexpr std::size_t kMostOnAirAtOnce = 4;

/// Runs the requests of one screen on the blocking pool: those that act on the air in its
/// computer's group for the air (`OnAirGroups`), the others in its computer's group
/// (`SessionSockets::requests`). They run side by side and answer in the order in which they
/// finish, except those that move a fader or hold a talk button: these keep the order in which
/// they arrived, or a fader could come to rest at an older position and a released talk button
/// leave its microphone open. Any thread may post.
class ScreenRequests {
 public:
  ScreenRequests(std::shared_ptr<http::TaskGroup> computer, std::shared_ptr<http::TaskGroup> on_air)
      : in_order_(on_air), computer_(std::move(computer)), on_air_(std::move(on_air)) {}

  /// `method` is the request's name, compared whole and case-sensitively.
  void post(std::string_view method, http::BlockingPool::Task task);

  /// The groups of the computer's requests that act on the air, and of the others.
  const std::shared_ptr<http::TaskGroup>& on_air() const { return on_air_; }
  const std::shared_ptr<http::TaskGroup>& computer() const { return computer_; }

 private:
  http::TaskSequence in_order_;
  std::shared_ptr<http::TaskGroup> computer_;
  std::shared_ptr<http::TaskGroup> on_air_;
};

/// The group for the air of each computer, shared by its screens while one of them is open. Any
/// thread may call it.
class OnAirGroups {
 public:
  explicit OnAirGroups(http::BlockingPool& pool) : pool_(pool) {}

  std::shared_ptr<http::TaskGroup> of(const std::string& computer);

 private:
  http::BlockingPool& pool_;
  Guarded<std::map<std::string, std::weak_ptr<http::TaskGroup>, std::less<>>> groups_;
};

/// What the boots of one computer's screens may hold at once until they are read, each counted
/// whole with the listings it shares (`http::kBootsOfOneComputer`): so that the windows it opens
/// together boot together. A boot beyond it waits for an earlier one to be read.
inline constexpr std::size_t kMostBootBytesPerComputer = http::kBootsOfOneComputer.bytes;

/// What the boot replies of each computer hold until their screens have read them, and the boots
/// that wait for room: so that what the paired computers ask at once stays bounded, and a boot
/// that has to wait waits its turn rather than fail, without a thread. Any thread may call it.
class BootTurns : public std::enable_shared_from_this<BootTurns> {
 public:
  /// Given back when the last copy goes.
  using Turn = std::shared_ptr<const void>;

  BootTurns(http::BlockingPool& pool, std::size_t most_per_computer = kMostBootBytesPerComputer)
      : pool_(pool), most_(most_per_computer) {}

  /// Whether a boot of `bytes` can ever have its turn.
  bool fits(std::size_t bytes) const { return bytes <= most_; }

  /// Holds `bytes` for `computer` until the turn is let go. Null when they do not fit beside what
  /// its boots hold now: then `again` is posted to the pool once one of them is let go.
  Turn take(const std::string& computer, std::size_t bytes, http::BlockingPool::Task again);

  /// Posts `again` once any computer's boot is let go; false, keeping nothing, when none is held.
  bool wait_for_any(http::BlockingPool::Task again);

 private:
  struct Computer {
    std::size_t held = 0;
    std::deque<http::BlockingPool::Task> waiting;
  };
  struct Queues {
    std::map<std::string, Computer, std::less<>> computers;
    std::deque<http::BlockingPool::Task> waiting_for_any;
    std::size_t turns = 0;
  };

  void give_back(const std::string& computer, std::size_t bytes);

  http::BlockingPool& pool_;
  const std::size_t most_;
  Guarded<Queues> queues_;
};

}  // namespace solvane
