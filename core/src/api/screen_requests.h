#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/blocking_pool.h"

namespace solvane {

/// Requests of one computer's screens together that run at once, besides those that act on the
/// air (decks, carts, phones, the mixer, the recorder, the rundown, streams and links): far more
/// than a screen asks for at a time, and so that what their answers take while they are made (a
/// boot with every playlist can take some 300 MB) stays bounded for each computer. The others wait
/// their turn.
inline constexpr std::size_t kMostRequestsAtOnce = 8;

/// The requests of each computer's screens, run at most `kMostRequestsAtOnce` at a time. Any
/// thread may call it.
class ComputerRequests {
 public:
  explicit ComputerRequests(http::BlockingPool& pool) : pool_(pool) {}

  /// The group of the computer whose session has this key, the same one for as long as anyone
  /// holds it.
  std::shared_ptr<http::TaskGroup> of(const std::string& session_key);

 private:
  http::BlockingPool& pool_;
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<http::TaskGroup>, std::less<>> groups_;
  /// Computers whose group nobody holds any more are forgotten when the map has grown to this.
  std::size_t next_sweep_ = 64;
};

/// Runs the requests of one screen on the blocking pool, those that do not act on the air in its
/// computer's group. They run side by side and answer in the order in which they finish, except
/// those that move a fader or hold a talk button: these keep the order in which they arrived, or a
/// fader could come to rest at an older position and a released talk button leave its microphone
/// open. Any thread may post.
class ScreenRequests {
 public:
  ScreenRequests(http::BlockingPool& pool, std::shared_ptr<http::TaskGroup> computer)
      : pool_(pool), in_order_(pool), computer_(std::move(computer)) {}

  /// `method` is the request's name, compared whole and case-sensitively.
  void post(std::string_view method, http::BlockingPool::Task task);

 private:
  http::BlockingPool& pool_;
  http::TaskSequence in_order_;
  std::shared_ptr<http::TaskGroup> computer_;
};

}  // namespace solvane
