#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <thread>

#include "base/guarded.h"
#include "base/text.h"
#include "platform/posix/system_call.h"
#include "platform/system.h"

namespace solvane {
namespace {

class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, bool leads_group) : pid_(pid), leads_group_(leads_group) {}
  ~PosixProcess() override { poll(); }

  ExitStatus wait() override {
    for (;;) {
      if (const auto status = poll()) return *status;
      // WNOWAIT leaves the id reserved until `poll` collects it under the lock, so `kill` can
      // never hit another process that was given the same id.
      siginfo_t info{};
      ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
  }

  std::optional<ExitStatus> wait_for(Duration timeout) override {
    const Instant deadline = monotonic_now() + timeout;
    while (!poll() && monotonic_now() < deadline) std::this_thread::sleep_for(10ms);
    return poll();
  }

  void kill() override {
    const auto status = status_.lock();
    // A wrapper script's own children would otherwise keep the pipes open.
    if (!*status) ::kill(leads_group_ ? -pid_ : pid_, SIGKILL);
  }

  void interrupt() override {
    const auto status = status_.lock();
    if (!*status) ::kill(pid_, SIGTERM);
  }

 private:
  std::optional<ExitStatus> poll() {
    const auto status = status_.lock();
    if (*status) return *status;
    int raw = 0;
    pid_t ended = 0;
    do {
      ended = ::waitpid(pid_, &raw, WNOHANG);
    } while (ended < 0 && errno == EINTR);
    if (ended == 0) return std::nullopt;
    // Only a child that is no longer ours counts as ended: `kill` skips an ended one.
    if (ended < 0) return *status = ExitStatus{};
    if (WIFEXITED(raw)) return *status = ExitStatus{.code = WEXITSTATUS(raw)};
    return *status = ExitStatus{.signal = WTERMSIG(raw)};
  }

  const pid_t pid_;
  const bool leads_group_;
  Guarded<std::optional<ExitStatus>> status_;
};

struct StreamEnds {
  File parent;
  File child;
};

Result<StreamEnds> open_stream(Stdio mode, bool child_reads) {
  if (mode == Stdio::inherit) return StreamEnds{};
  if (mode == Stdio::discard) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return system_failure();
    return StreamEnds{.child = File(null)};
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return system_failure();
  return StreamEnds{File(ends[child_reads ? 1 : 0]), File(ends[child_reads ? 0 : 1])};
}

/// Everything the child needs, prepared beforehand: it shares this process's memory until it
/// executes the program, and may only make system calls.
struct Launch {
  const Command& command;
  std::vector<char*> argv;
  std::array<int, 3> streams;
  int error_pipe;
  pid_t parent;
};

[[noreturn]] void become_child(const Launch& launch) {
  constexpr unsigned kCloseRangeOnExec = 1U << 2;
  const Command& command = launch.command;
  if (command.own_process_group) ::setpgid(0, 0);
  if (command.die_with_parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != launch.parent) ::_exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    if (launch.streams[fd] >= 0) ::dup2(launch.streams[fd], fd);
  }
  // Libraries open sockets and files without close-on-exec.
  if (::syscall(SYS_close_range, 3U, ~0U, kCloseRangeOnExec) != 0) {
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  // A program starts with every signal at its default, whatever this process holds back or ignores.
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  if (command.working_folder.empty() || ::chdir(command.working_folder.c_str()) == 0) {
    ::execv(launch.argv[0], launch.argv.data());
  }
  const int error = errno;
  [[maybe_unused]] const ssize_t written = ::write(launch.error_pipe, &error, sizeof error);
  ::_exit(127);
}

/// fork() would copy the page tables and leave the audio threads faulting on every page.
[[gnu::noinline]] pid_t spawn(const Launch& launch) {
  const pid_t pid = ::vfork();
  if (pid == 0) become_child(launch);
  return pid;
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const Command& command) {
  std::array ends{open_stream(command.input, true), open_stream(command.output, false),
                  open_stream(command.errors, false), open_stream(Stdio::pipe, false)};
  for (const auto& end : ends) {
    if (!end) return Failure(end.error());
  }
  const auto child_end = [&](std::size_t i) { return static_cast<int>(ends[i]->child.handle()); };

  const fs::path program = absolute_path(command.program);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : command.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const pid_t pid =
      spawn({command, argv, {child_end(0), child_end(1), child_end(2)}, child_end(3), ::getpid()});
  if (pid < 0) return system_failure();
  auto process = std::make_unique<PosixProcess>(pid, command.own_process_group);

  // The last pipe closes unwritten when the program starts, and carries errno when it does not.
  ends[3]->child.close();
  int error = 0;
  if (ends[3]->parent.read({reinterpret_cast<char*>(&error), sizeof error}).value_or(0) > 0) {
    process->wait();
    return system_failure(error);
  }
  process->input = std::move(ends[0]->parent);
  process->output = std::move(ends[1]->parent);
  process->errors = std::move(ends[2]->parent);
  return process;
}

std::optional<fs::path> find_program(const fs::path& folder, std::string_view name) {
  const fs::path candidate = folder / to_path(name);
  if (is_file(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const std::string folders = environment_variable("PATH").value_or("");
  for (const std::string_view folder : split(folders, ':')) {
    if (folder.empty()) continue;
    if (auto found = find_program(to_path(folder), name)) return found;
  }
  return std::nullopt;
}

}  // namespace solvane
