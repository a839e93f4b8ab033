#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/guarded.h"

namespace solvane::http {

/// The pool's two lanes, each with threads of its own, so that neither waits for the other's.
enum class Lane {
  /// Requests of every kind: pages, files, reports, the screens' listings.
  general,
  /// What the screens do to the air (decks, carts, faders, phones): small and quick, and never
  /// queued behind a crowd's requests.
  on_air,
};

/// Runs work that may block, so that the network threads never do. It starts a thread whenever all
/// of a lane's are busy, up to that lane's most, and lets idle ones end; beyond it, tasks wait
/// their turn. Threads are for work: a task that must wait for something (a shared build, its turn,
/// room) posts itself again when it may go on, rather than block one. An exception in a task is
/// logged.
class BlockingPool {
 public:
  using Task = std::function<void()>;

  /// Far more than the cores, for tasks that wait on a disk, a child or a device.
  static constexpr std::size_t kMostGeneralThreads = 64;
  static constexpr std::size_t kMostOnAirThreads = 16;

  /// Waits for every task.
  ~BlockingPool();

  void post(Task task, Lane lane = Lane::general);

 private:
  struct Queue {
    const std::size_t most;
    std::condition_variable task_posted;
    std::deque<Task> tasks;
    std::size_t threads = 0;
    std::size_t idle = 0;
  };

  void work(Queue& queue);

  std::mutex mutex_;
  Queue general_{.most = kMostGeneralThreads};
  Queue on_air_{.most = kMostOnAirThreads};
  std::condition_variable thread_ended_;
  bool closing_ = false;
};

/// Runs tasks on a pool's lane, or within another group, at most `most` of them at once; the
/// others wait in the order in which they were posted, without a thread. Tasks that are still
/// waiting when it is destroyed run all the same.
class TaskGroup {
 public:
  TaskGroup(BlockingPool& pool, std::size_t most, Lane lane = Lane::general)
      : post_([&pool, lane](BlockingPool::Task task) { pool.post(std::move(task), lane); }),
        most_(most) {}
  /// Its tasks take one of `within`'s places each time one runs.
  TaskGroup(std::shared_ptr<TaskGroup> within, std::size_t most)
      : post_([within = std::move(within)](BlockingPool::Task task) {
          within->post(std::move(task));
        }),
        most_(most) {}

  void post(BlockingPool::Task task);

 private:
  struct Queue {
    std::deque<BlockingPool::Task> waiting;
    std::size_t running = 0;
  };

  const std::function<void(BlockingPool::Task)> post_;
  const std::size_t most_;
  std::shared_ptr<Guarded<Queue>> queue_ = std::make_shared<Guarded<Queue>>();
};

/// Runs tasks on a pool one after another, in the order in which they were posted.
class TaskSequence : public TaskGroup {
 public:
  explicit TaskSequence(BlockingPool& pool, Lane lane = Lane::general) : TaskGroup(pool, 1, lane) {}
  explicit TaskSequence(std::shared_ptr<TaskGroup> within) : TaskGroup(std::move(within), 1) {}
};

}  // namespace solvane::http
