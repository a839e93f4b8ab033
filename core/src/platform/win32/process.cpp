#include "platform/process.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/guarded.h"
#include "platform/system.h"
#include "platform/win32/command_line.h"
#include "platform/win32/system_call.h"

namespace solvane {
namespace {

/// What a program terminated from here ends with.
constexpr UINT kKilledExitCode = 1;
constexpr DWORD kPipeBufferBytes = 64 * 1024;

/// Every child that is to die with this process is put in this job. Its handle is never closed:
/// the system closes it when the process ends, however it ends, and then ends every program in
/// the job, and the programs those started.
HANDLE studio_job() {
  static const HANDLE job = [] {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

/// A program started from a console shares it, so Ctrl+Break can reach it and no window opens.
/// Without one, a console program would open a window of its own unless told not to.
bool has_console() {
  DWORD attached = 0;
  return ::GetConsoleProcessList(&attached, 1) > 0;
}

class WindowsProcess final : public Process {
 public:
  WindowsProcess(OwnedHandle process, OwnedHandle group, DWORD id, bool own_group,
                 bool shares_console)
      : process_(std::move(process)),
        group_(std::move(group)),
        id_(id),
        own_group_(own_group),
        shares_console_(shares_console) {}

  ExitStatus wait() override {
    ::WaitForSingleObject(process_.get(), INFINITE);
    return status();
  }

  std::optional<ExitStatus> wait_for(Duration timeout) override {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(timeout).count();
    const auto limit = static_cast<DWORD>(std::clamp<std::int64_t>(ms, 0, INFINITE - 1));
    if (::WaitForSingleObject(process_.get(), limit) != WAIT_OBJECT_0) return std::nullopt;
    return status();
  }

  void kill() override {
    // What a wrapper started would otherwise go on holding the pipes.
    if (group_.is_valid() && ::TerminateJobObject(group_.get(), kKilledExitCode)) return;
    ::TerminateProcess(process_.get(), kKilledExitCode);
  }

  void interrupt() override {
    if (::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
    // Ctrl+Break reaches a group of its own on the console it shares with this process. A
    // program without that console cannot be asked, so it is ended.
    if (own_group_ && shares_console_ && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_)) return;
    kill();
  }

 private:
  ExitStatus status() {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code) || code == STILL_ACTIVE) return {};
    return ExitStatus{.code = static_cast<int>(code)};
  }

  // The handle keeps the process's id from being given to another until it is closed.
  const OwnedHandle process_;
  /// The job of the program and all it starts, when it has a group of its own.
  const OwnedHandle group_;
  const DWORD id_;
  const bool own_group_;
  const bool shares_console_;
};

struct StreamEnds {
  File parent;
  OwnedHandle child;
};

/// The child's end is inheritable; the parent's never is.
Result<StreamEnds> open_stream(Stdio mode, bool child_reads, DWORD standard) {
  SECURITY_ATTRIBUTES inheritable{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                  .lpSecurityDescriptor = nullptr,
                                  .bInheritHandle = TRUE};
  if (mode == Stdio::inherit) {
    const HANDLE own = ::GetStdHandle(standard);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
      return StreamEnds{};
    }
    return StreamEnds{.child = OwnedHandle(copy)};
  }
  if (mode == Stdio::discard) {
    const HANDLE null =
        ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &inheritable, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE) return system_failure();
    return StreamEnds{.child = OwnedHandle(null)};
  }
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, nullptr, kPipeBufferBytes)) return system_failure();
  OwnedHandle child(child_reads ? read : write);
  File parent(reinterpret_cast<File::Handle>(child_reads ? write : read));
  if (!::SetHandleInformation(child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
    return system_failure();
  }
  return StreamEnds{std::move(parent), std::move(child)};
}

/// Limits what the child inherits to its three streams, whatever else is inheritable now.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    if (handles_.empty()) return;
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      ::DeleteProcThreadAttributeList(list);
      return;
    }
    list_ = list;
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (list_ != nullptr) ::DeleteProcThreadAttributeList(list_);
  }

  bool any() const { return !handles_.empty(); }
  /// Nothing when the list could not be made: then every inheritable handle is inherited, which
  /// are only the streams of children being started.
  LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const Command& command) {
  std::array ends{open_stream(command.input, true, STD_INPUT_HANDLE),
                  open_stream(command.output, false, STD_OUTPUT_HANDLE),
                  open_stream(command.errors, false, STD_ERROR_HANDLE)};
  std::vector<HANDLE> inherited;
  for (const auto& end : ends) {
    if (!end) return Failure(end.error());
    const HANDLE handle = end->child.get();
    // The list may not name a handle twice.
    if (handle != nullptr &&
        std::find(inherited.begin(), inherited.end(), handle) == inherited.end()) {
      inherited.push_back(handle);
    }
  }
  const InheritedHandles handles(inherited);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = handles.list() != nullptr ? sizeof startup : sizeof startup.StartupInfo;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = ends[0]->child.get();
  startup.StartupInfo.hStdOutput = ends[1]->child.get();
  startup.StartupInfo.hStdError = ends[2]->child.get();
  startup.lpAttributeList = handles.list();

  const bool shares_console = has_console();
  // Suspended until it is in the job, so that nothing it starts escapes it.
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (handles.list() != nullptr) flags |= EXTENDED_STARTUPINFO_PRESENT;
  if (!shares_console) flags |= CREATE_NO_WINDOW;
  if (command.own_process_group) flags |= CREATE_NEW_PROCESS_GROUP;

  const fs::path program = absolute_path(command.program);
  std::wstring line = windows_command_line(program.native(), command.arguments);
  const std::wstring folder = command.working_folder.native();
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(
          program.c_str(), line.data(), nullptr, nullptr, handles.any() ? TRUE : FALSE, flags,
          nullptr, folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &started)) {
    return system_failure();
  }
  OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);
  // Without the job (a system that allows no nested jobs) the child simply outlives a crash.
  if (command.die_with_parent && studio_job() != nullptr) {
    ::AssignProcessToJobObject(studio_job(), process.get());
  }
  // A group of its own is a job of its own, within the studio's job when it is in that too.
  OwnedHandle group;
  if (command.own_process_group) {
    group = OwnedHandle(::CreateJobObjectW(nullptr, nullptr));
    if (group.is_valid() && !::AssignProcessToJobObject(group.get(), process.get())) {
      group = OwnedHandle();
    }
  }
  ::ResumeThread(thread.get());

  auto child =
      std::make_unique<WindowsProcess>(std::move(process), std::move(group), started.dwProcessId,
                                       command.own_process_group, shares_console);
  child->input = std::move(ends[0]->parent);
  child->output = std::move(ends[1]->parent);
  child->errors = std::move(ends[2]->parent);
  return child;
}

std::optional<fs::path> find_program(const fs::path& folder, std::string_view name) {
  fs::path candidate = folder / to_path(name);
  candidate += L".exe";
  if (is_file(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> find_on_path(std::string_view name) {
  const std::wstring folders = to_wide(environment_variable("PATH").value_or(""));
  std::size_t start = 0;
  while (start <= folders.size()) {
    const std::size_t end = std::min(folders.find(L';', start), folders.size());
    std::wstring folder = folders.substr(start, end - start);
    // A folder of the PATH may be quoted, for the semicolons in its name.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (!folder.empty()) {
      if (auto found = find_program(folder, name)) return found;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace solvane
