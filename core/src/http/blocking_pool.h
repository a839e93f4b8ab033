#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/guarded.h"

namespace solvane::http {

/// Runs work that may block, so that the network threads never do. It starts a thread whenever all
/// are busy, and lets idle ones end. An exception in a task is logged.
class BlockingPool {
 public:
  using Task = std::function<void()>;

  /// Waits for every task.
  ~BlockingPool();

  void post(Task task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable task_posted_;
  std::condition_variable thread_ended_;
  std::deque<Task> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool closing_ = false;
};

/// Runs tasks on a pool, at most `most` of them at once; the others wait in the order in which
/// they were posted. Tasks that are still waiting when it is destroyed run all the same.
class TaskGroup {
 public:
  TaskGroup(BlockingPool& pool, std::size_t most) : pool_(pool), most_(most) {}

  void post(BlockingPool::Task task);

 private:
  struct Queue {
    std::deque<BlockingPool::Task> waiting;
    std::size_t running = 0;
  };

  BlockingPool& pool_;
  const std::size_t most_;
  std::shared_ptr<Guarded<Queue>> queue_ = std::make_shared<Guarded<Queue>>();
};

/// Runs tasks on a pool one after another, in the order in which they were posted.
class TaskSequence : public TaskGroup {
 public:
  explicit TaskSequence(BlockingPool& pool) : TaskGroup(pool, 1) {}
};

}  // namespace solvane::http
