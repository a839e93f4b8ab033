#include "supervisor.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "fatal_error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr int kRestartAtOnce = 75;
constexpr std::size_t kFailureLimit = 5;
constexpr auto kFailureWindow = 120s;
constexpr auto kRestartPause = 2s;

std::string describe(const Result<ExitStatus>& end) {
  if (!end) return end.error();
  return end->code ? fmt::format("exit code {}", *end->code)
                   : fmt::format("signal {}", end->signal);
}

/// The working process has a process group of its own, so Ctrl+C at a terminal, and the system's
/// request to end, reach the supervisor alone. It hands them on, as a console hands them to every
/// program in it, and then ends with the working process instead of starting it again.
class InterruptRelay {
 public:
  /// Before any other thread of the process starts.
  static std::shared_ptr<InterruptRelay> start() {
    prepare_signals();
    auto relay = std::make_shared<InterruptRelay>();
    // Detached: it may wait for an interrupt that never comes while the process exits.
    std::thread([relay] {
      set_thread_name("interrupts");
      wait_for_interrupt();
      const std::lock_guard lock(relay->mutex_);
      relay->interrupted_ = true;
      if (relay->child_ != nullptr) relay->child_->interrupt();
      relay->woken_.notify_all();
    }).detach();
    return relay;
  }

  /// The child to hand an interrupt to, until `forget` is called. One that arrived before it
  /// started reaches it at once.
  void hand_to(Process& child) {
    const std::lock_guard lock(mutex_);
    child_ = &child;
    if (interrupted_) child.interrupt();
  }

  void forget() {
    const std::lock_guard lock(mutex_);
    child_ = nullptr;
  }

  bool interrupted() {
    const std::lock_guard lock(mutex_);
    return interrupted_;
  }

  /// Returns false at once when an interrupt arrives.
  bool pause(Duration duration) {
    std::unique_lock lock(mutex_);
    return !woken_.wait_for(lock, duration, [&] { return interrupted_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
  Process* child_ = nullptr;
};

Result<ExitStatus> run_child(const Command& command, InterruptRelay& relay) {
  const auto started = Process::start(command);
  if (!started) return Failure(started.error());
  relay.hand_to(**started);
  const ExitStatus end = (*started)->wait();
  relay.forget();
  return end;
}

}  // namespace

void supervise_child(const fs::path& executable, std::vector<std::string> arguments) {
  const auto relay = InterruptRelay::start();
  arguments.emplace_back("--child");
  const Command command{.program = executable,
                        .arguments = std::move(arguments),
                        .input = Stdio::inherit,
                        .output = Stdio::inherit,
                        .errors = Stdio::inherit};
  std::vector<Instant> failures;
  for (;;) {
    const auto end = run_child(command, *relay);
    if (relay->interrupted()) return;
    if (end && end->code == 0) return;
    if (end && end->code == kRestartAtOnce) continue;

    std::fprintf(stderr, "studio process ended unexpectedly (%s) — restarting\n",
                 describe(end).c_str());
    const Instant now = monotonic_now();
    std::erase_if(failures, [&](Instant failure) { return now - failure >= kFailureWindow; });
    failures.push_back(now);
    if (failures.size() >= kFailureLimit) break;
    if (!relay->pause(kRestartPause)) return;
  }
  show_fatal_error(
      "Kestrava Solvane stopped five times in two minutes, so it was not restarted again.\n\n"
      "Check the log file in your Kestrava Solvane folder (logs\\solvane.log), the sound card, and "
      "free disk space, then start Solvane.");
}

}  // namespace solvane
