/*
 * Reads a child's output on the calling thread while a second thread enforces the time limit.
 */
#include "platform/process.h"

#include "platform/thread.h"

namespace solvane {

Result<CapturedRun> run_and_capture(Command command, Duration timeout) {
  command.output = Stdio::pipe;
  command.die_with_parent = true;
  const auto started = Process::start(command);
  if (!started) return Failure(started.error());
  Process& process = **started;
  // Declared after `started`, so it is stopped and joined before the process it refers to is
  // destroyed.
  const std::jthread watchdog = start_thread("watchdog", [&](const std::stop_token& stop) {
    if (sleep_unless_stopped(stop, timeout)) process.kill();
  });
  std::string output = process.output.read_to_end().value_or("");
  return CapturedRun{process.wait(), std::move(output)};
}

}  // namespace solvane
