/*
 * Queues tasks by lane under one mutex and runs them on detached threads, which end after a quiet
 * spell. The thread and idle counts decide whether a post needs a new thread. A group caps its
 * tasks by posting runners that drain a queue of its own.
 */
#include "http/blocking_pool.h"

#include "base/log.h"
#include "platform/thread.h"

namespace solvane::http {
namespace {

constexpr auto kIdleLifetime = 10s;

}  // namespace

BlockingPool::~BlockingPool() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  general_.task_posted.notify_all();
  on_air_.task_posted.notify_all();
  // Nothing joins the detached threads, so these counts tell when none uses the pool any more.
  thread_ended_.wait(lock, [this] { return general_.threads == 0 && on_air_.threads == 0; });
}

void BlockingPool::post(Task task, Lane lane) {
  Queue& queue = lane == Lane::on_air ? on_air_ : general_;
  const std::lock_guard lock(mutex_);
  queue.tasks.push_back(std::move(task));
  queue.task_posted.notify_one();
  // A woken thread counts as idle until it has the mutex again, hence the comparison with the
  // queue's length: with 2 idle, a third queued task calls for a thread.
  if (queue.tasks.size() <= queue.idle || queue.threads >= queue.most) return;
  std::jthread thread = start_thread(lane == Lane::on_air ? "solvane-on-air" : "solvane-pool",
                                     [this, &queue](const std::stop_token&) { work(queue); });
  if (!thread.joinable()) return;
  ++queue.threads;
  ++queue.idle;
  thread.detach();
}

void BlockingPool::work(Queue& queue) {
  std::unique_lock lock(mutex_);
  for (;;) {
    queue.task_posted.wait_for(lock, kIdleLifetime,
                               [&] { return closing_ || !queue.tasks.empty(); });
    --queue.idle;
    if (queue.tasks.empty()) break;
    {
      // Scoped so that the task's captures are destroyed while the mutex is free; their
      // destructors may post.
      const Task task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
      lock.unlock();
      run_logging_exceptions("task", task);
    }
    lock.lock();
    ++queue.idle;
  }
  --queue.threads;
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
  post_([queue = queue_] {
    for (;;) {
      BlockingPool::Task next;
      {
        const auto waiting = queue->lock();
        if (waiting->waiting.empty()) {
          // Under the same lock as the empty check, or a post in between would rely on a runner
          // that is leaving.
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
