#pragma once

#include <memory>
#include <string_view>

#include "http/blocking_pool.h"

namespace solvane {

/// Runs the requests of one screen on the blocking pool, those that do not act on the air in its
/// computer's group (`SessionSockets::requests`). They run side by side and answer in the order in
/// which they finish, except those that move a fader or hold a talk button: these keep the order in
/// which they arrived, or a fader could come to rest at an older position and a released talk
/// button leave its microphone open. Any thread may post.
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
