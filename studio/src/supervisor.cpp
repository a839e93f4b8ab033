#include "supervisor.h"

#include <cstdio>
#include <thread>

#include "fatal_error.h"
#include "platform/process.h"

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

}  // namespace

void supervise_child(const fs::path& executable, std::vector<std::string> arguments) {
  arguments.emplace_back("--child");
  const Command command{.program = executable,
                        .arguments = std::move(arguments),
                        .input = Stdio::inherit,
                        .output = Stdio::inherit,
                        .errors = Stdio::inherit,
                        .own_process_group = false};
  std::vector<Instant> failures;
  for (;;) {
    const auto end = Process::start(command).map([](const auto& child) { return child->wait(); });
    if (end && end->code == 0) return;
    if (end && end->code == kRestartAtOnce) continue;

    std::fprintf(stderr, "studio process ended unexpectedly (%s) — restarting\n",
                 describe(end).c_str());
    const Instant now = monotonic_now();
    std::erase_if(failures, [&](Instant failure) { return now - failure >= kFailureWindow; });
    failures.push_back(now);
    if (failures.size() >= kFailureLimit) break;
    std::this_thread::sleep_for(kRestartPause);
  }
  show_fatal_error(
      "Kestrava Solvane stopped five times in two minutes, so it was not restarted again.\n\n"
      "Check the log file in your Kestrava Solvane folder (logs\\solvane.log), the sound card, and "
      "free disk space, then start Solvane.");
}

}  // namespace solvane
