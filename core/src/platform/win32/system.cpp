#include "platform/system.h"

#include <malloc.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/sockets.h"
#include "platform/win32/command_line.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_call.h"

namespace solvane {
namespace {

struct Interrupts {
  std::mutex mutex;
  std::condition_variable arrived;
  bool held = false;
  bool pending = false;
};

Interrupts& interrupts() {
  // Never destroyed: the system calls the handler on a thread of its own, even during exit.
  static auto* const state = new Interrupts;
  return *state;
}

BOOL WINAPI on_console_event(DWORD event) {
  Interrupts& state = interrupts();
  {
    const std::lock_guard lock(state.mutex);
    state.pending = true;
  }
  state.arrived.notify_all();
  // For a closed console, a log-off or a shutdown the system ends the process as soon as the
  // handler returns; waiting here leaves the studio the system's grace time to shut down in order.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    ::Sleep(INFINITE);
  }
  return TRUE;
}

}  // namespace

std::string_view platform_name() { return "windows"; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** const wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

std::optional<fs::path> executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A name that did not fit is cut to the buffer's size.
    if (length < path.size()) return fs::path(path.substr(0, length));
    path.resize(path.size() * 2);
  }
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // Too small a buffer gives the size needed, with the terminating NUL.
    if (length < value.size()) return from_wide_exactly(std::wstring_view(value).substr(0, length));
    value.resize(length);
  }
}

void set_environment_variable(const char* name, const std::string& value) {
  // Through the C runtime, which also sets the process's own environment, so that both getenv and
  // GetEnvironmentVariableW, and the programs started later, see it.
  ::_wputenv_s(to_wide(name).c_str(), to_wide(value).c_str());
}

bool is_superuser() {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size)) return false;
  BOOL member = FALSE;
  return ::CheckTokenMembership(nullptr, sid, &member) && member;
}

void replace_process(const fs::path& program, const std::vector<std::string>& arguments) {
  // Windows cannot run another program in this process's place: the program runs with this
  // process's standard streams, and this process ends with its exit code once it has ended.
  std::wstring command = windows_command_line(program.wstring(), arguments);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started)) {
    return;
  }
  ::CloseHandle(started.hThread);
  ::WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::ExitProcess(code);
}

std::optional<std::string> machine_identity() {
  // In the process's own view of the registry: a 32-bit program would see another value.
  return registry_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
}

void keep_standard_streams_open() {
  const std::array streams{std::pair{STD_INPUT_HANDLE, stdin}, std::pair{STD_OUTPUT_HANDLE, stdout},
                           std::pair{STD_ERROR_HANDLE, stderr}};
  for (const auto& [standard, stream] : streams) {
    const HANDLE own = ::GetStdHandle(standard);
    if (own != nullptr && own != INVALID_HANDLE_VALUE) continue;
    // A windowed program starts without them: what it prints then goes nowhere, instead of into
    // a handle that a later file happens to receive.
    const HANDLE null =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) continue;
    ::SetStdHandle(standard, null);
    if (_fileno(stream) < 0) {
      [[maybe_unused]] FILE* const reopened =
          std::freopen("NUL", standard == STD_INPUT_HANDLE ? "r" : "w", stream);
    }
  }
}

// Asked for by the thread that starts the studio, which lives as long as the process: the request
// holds while the thread does. The display may still turn off.
void prepare_for_broadcast() {
  ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
  ::SetPriorityClass(::GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
  start_sockets();
  prepare_signals();
}

// Sockets and file handles are bounded by memory alone.
std::optional<std::size_t> open_descriptor_limit() { return std::nullopt; }

void return_free_memory() noexcept { _heapmin(); }

// A write to a closed pipe is an error of that write on Windows already.
// Windows has no such signal: a write to a closed pipe fails with an error code.
void ignore_broken_pipes() {}

void prepare_signals() {
  {
    const std::lock_guard lock(interrupts().mutex);
    if (interrupts().held) return;
    interrupts().held = true;
  }
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void wait_for_interrupt() {
  Interrupts& state = interrupts();
  std::unique_lock lock(state.mutex);
  state.arrived.wait(lock, [&] { return state.pending; });
}

}  // namespace solvane
