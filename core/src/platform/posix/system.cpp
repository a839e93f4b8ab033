#include "platform/system.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "base/text.h"

namespace solvane {
namespace {

constexpr int kAboveNormalNiceness = -5;
/// Larger blocks are mapped from the system on their own.
constexpr int kLargestHeapBlock = 1 << 20;

sigset_t interrupt_signals() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGINT);
  ::sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

std::string_view platform_name() { return "linux"; }

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

std::optional<fs::path> executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

void set_environment_variable(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

bool is_superuser() { return ::geteuid() == 0; }

void replace_process(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
}

std::optional<std::string> environment_variable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::optional<std::string> machine_identity() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    const std::string content = read_file(path).value_or("");
    if (!trim(content).empty()) return std::string(trim(content));
  }
  return std::nullopt;
}

void keep_standard_streams_open() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // Without close-on-exec: children inherit it, as they do the other standard streams.
    const int null = ::open("/dev/null", O_RDWR);
    // The lowest free number is taken, which is `stream` unless another thread was quicker.
    if (null > stream) {
      ::dup2(null, stream);
      ::close(null);
    }
  }
}

// Whether a Linux computer sleeps is its administrator's setting, so nothing is asked for here.
void prepare_for_broadcast() {
  ::setpriority(PRIO_PROCESS, 0, kAboveNormalNiceness);
  // A fixed threshold, so that every large buffer, such as a library's text, goes back to the
  // system when freed: by default the threshold rises to the largest buffer freed, and from then
  // on such buffers stay in the heap for good.
  ::mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
  if (rlimit files{}; ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  prepare_signals();
}

std::optional<std::size_t> open_descriptor_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(files.rlim_cur);
}

void return_free_memory() noexcept { ::malloc_trim(0); }

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

void prepare_signals() {
  ignore_broken_pipes();
  const sigset_t signals = interrupt_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void wait_for_interrupt() {
  const sigset_t signals = interrupt_signals();
  int received = 0;
  ::sigwait(&signals, &received);
}

}  // namespace solvane
