#include "automation/short_threads.h"

#include "platform/thread.h"

namespace solvane {
namespace {

/// Marks a job ended on any way out of it, an exception included.
class EndMark {
 public:
  explicit EndMark(std::atomic<bool>& ended) : ended_(ended) {}
  EndMark(const EndMark&) = delete;
  EndMark& operator=(const EndMark&) = delete;
  ~EndMark() { ended_ = true; }

 private:
  std::atomic<bool>& ended_;
};

}  // namespace

void ShortThreads::start(std::string name, std::function<void(std::stop_token)> job) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread =
      start_thread(std::move(name), [ended, job = std::move(job)](const std::stop_token& stop) {
        const EndMark mark(*ended);
        job(stop);
      });
  const auto running = running_.lock();
  running->remove_if([](const Running& other) { return other.ended->load(); });
  if (thread.joinable()) running->push_back({std::move(ended), std::move(thread)});
}

}  // namespace solvane
