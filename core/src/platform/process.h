#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/files.h"

namespace solvane {

enum class Stdio { discard, pipe, inherit };

struct Command {
  /// A path; the PATH is not searched (see `find_on_path`).
  fs::path program;
  /// Each reaches the program as one argument. No shell is involved.
  std::vector<std::string> arguments;
  /// Empty for this process's own.
  fs::path working_folder;
  Stdio input = Stdio::discard;
  Stdio output = Stdio::discard;
  Stdio errors = Stdio::discard;
  /// Keeps the child out of reach of the terminal's Ctrl+C.
  bool own_process_group = true;
  /// Kills the child when this process dies. On Linux that happens as soon as the thread that
  /// started it ends, so that thread must be the one that waits for it. On Windows the child, and
  /// whatever it starts, is held in a job that ends with this process.
  bool die_with_parent = false;
};

struct ExitStatus {
  /// Nothing when a signal ended the process.
  std::optional<int> code;
  int signal = 0;
};

/// A running program, without a console window and without any of this process's other handles.
/// One thread waits for it while any other may end it. Destroying it leaves the program running.
class Process {
 public:
  static Result<std::unique_ptr<Process>> start(const Command& command);
  virtual ~Process() = default;

  virtual ExitStatus wait() = 0;
  /// Nothing when it still runs after the time-out.
  virtual std::optional<ExitStatus> wait_for(Duration timeout) = 0;
  /// Ends it at once, without waiting, and with it what it started in its own group (when the
  /// command gave it one). Harmless when it has already ended.
  virtual void kill() = 0;
  /// Asks it to end in order, as Ctrl+C would, without waiting. Harmless when it has ended. On
  /// Windows only a program of its own group on this process's console can be asked (with
  /// Ctrl+Break); any other is ended at once.
  virtual void interrupt() = 0;

  // This process's ends of the streams that the command asked to have as pipes.
  File input;
  File output;
  File errors;
};

/// Runs a program to its end and gives its standard output. It is killed after `timeout`.
struct CapturedRun {
  ExitStatus status;
  std::string output;
};
Result<CapturedRun> run_and_capture(Command command, Duration timeout);

/// The executable of that name, given without ".exe", in the folder.
std::optional<fs::path> find_program(const fs::path& folder, std::string_view name);
/// The first executable of that name, given without ".exe", in the folders of the PATH.
std::optional<fs::path> find_on_path(std::string_view name);

}  // namespace solvane
