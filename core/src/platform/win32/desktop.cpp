#include "platform/desktop.h"

#include "platform/process.h"
#include "platform/system.h"
#include "platform/win32/system_call.h"

namespace solvane {
namespace {

constexpr const char* kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kValueName = "KestravaSolvane";
/// "reg" answers at once; one that hangs must not hold the studio's window for ever.
constexpr auto kRegistryToolLimit = 30s;

/// The system's own copy, not one that a folder of the PATH or the working folder offers.
fs::path system_program(const wchar_t* name, bool in_system_folder) {
  std::wstring folder(MAX_PATH, L'\0');
  const UINT length = in_system_folder ? ::GetSystemDirectoryW(folder.data(), MAX_PATH)
                                       : ::GetWindowsDirectoryW(folder.data(), MAX_PATH);
  folder.resize(length > 0 && length < MAX_PATH ? length : 0);
  return fs::path(folder) / name;
}

/// The exit code of "reg" with these arguments; nothing when it could not be run.
std::optional<int> run_registry_tool(std::vector<std::string> arguments, Stdio streams) {
  const auto started = Process::start({.program = system_program(L"reg.exe", true),
                                       .arguments = std::move(arguments),
                                       .input = streams,
                                       .output = streams,
                                       .errors = streams,
                                       .own_process_group = false,
                                       .die_with_parent = true});
  if (!started) return std::nullopt;
  auto ended = (*started)->wait_for(kRegistryToolLimit);
  if (!ended) {
    (*started)->kill();
    ended = (*started)->wait();
  }
  return ended->code;
}

}  // namespace

void open_with_desktop(const std::string& target) {
  // Released at once: the process goes on by itself, and nothing waits for it.
  [[maybe_unused]] const auto started =
      Process::start({.program = system_program(L"explorer.exe", false),
                      .arguments = {target},
                      .input = Stdio::inherit,
                      .output = Stdio::inherit,
                      .errors = Stdio::inherit,
                      .own_process_group = false});
}

bool autostart_enabled() {
  return run_registry_tool({"query", kRunKey, "/v", kValueName}, Stdio::discard) == 0;
}

bool set_autostart(bool on) {
  const std::string executable = to_text(executable_path().value_or(fs::path()));
  const std::optional<int> code =
      on ? run_registry_tool({"add", kRunKey, "/v", kValueName, "/t", "REG_SZ", "/d",
                              "\"" + executable + "\"", "/f"},
                             Stdio::inherit)
         : run_registry_tool({"delete", kRunKey, "/v", kValueName, "/f"}, Stdio::inherit);
  return code == 0 ? true : !on;
}

}  // namespace solvane
