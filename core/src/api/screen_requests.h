#pragma once

#include <string_view>

#include "http/blocking_pool.h"

namespace solvane {

/// Runs the requests of one screen on the blocking pool. They run side by side and answer in the
/// order in which they finish, except those that move a fader or hold a talk button: these keep
/// the order in which they arrived, or a fader could come to rest at an older position and a
/// released talk button leave its microphone open. Any thread may post.
class ScreenRequests {
 public:
  explicit ScreenRequests(http::BlockingPool& pool) : pool_(pool) {}

  /// `method` is the request's name, compared whole and case-sensitively.
  void post(std::string_view method, http::BlockingPool::Task task);

 private:
  http::BlockingPool& pool_;
  http::TaskSequence in_order_{pool_};
};

}  // namespace solvane
