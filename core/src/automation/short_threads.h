#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "base/guarded.h"

namespace solvane {

/// Threads that each do one short job and end, such as decoding a cart. Starting one joins those
/// that have ended; destroying the group asks the rest to stop and waits for them, so the group
/// is the last member of whatever its threads use. Any thread may start one.
class ShortThreads {
 public:
  /// A thread that cannot be had is logged, and the job does not run.
  void start(std::string name, std::function<void(std::stop_token)> job);

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;
  };

  Guarded<std::list<Running>> running_;
};

}  // namespace solvane
