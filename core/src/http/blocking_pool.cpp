#include "http/blocking_pool.h"

#include "base/log.h"
#include "platform/thread.h"

namespace solvane::http {
namespace {

constexpr std::size_t kMaxThreads = 512;
constexpr auto kIdleLifetime = 10s;

}  // namespace

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  task_posted_.notify_all();
  thread_ended_.wait(lock, [this] { return threads_ == 0; });
}

void BlockingPool::post(Task task) {
  const std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  task_posted_.notify_one();
  if (tasks_.size() <= idle_ || threads_ >= kMaxThreads) return;
  std::jthread thread = start_thread("solvane-pool", [this](const std::stop_token&) { work(); });
  if (!thread.joinable()) return;
  ++threads_;
  ++idle_;
  thread.detach();
}

void BlockingPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    task_posted_.wait_for(lock, kIdleLifetime, [this] { return closing_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) break;
    {
      const Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      run_logging_exceptions("task", task);
    }
    lock.lock();
    ++idle_;
  }
  --threads_;
  thread_ended_.notify_all();
}

void TaskGroup::post(BlockingPool::Task task) {
  {
    const auto queue = queue_->lock();
    queue->waiting.push_back(std::move(task));
    if (queue->running == most_) return;
    ++queue->running;
  }
  // Each runner takes the waiting tasks one after another, until none is left.
  pool_.post([queue = queue_] {
    for (;;) {
      BlockingPool::Task next;
      {
        const auto waiting = queue->lock();
        if (waiting->waiting.empty()) {
          --waiting->running;
          return;
        }
        next = std::move(waiting->waiting.front());
        waiting->waiting.pop_front();
      }
      run_logging_exceptions("task", next);
    }
  });
}

}  // namespace solvane::http
