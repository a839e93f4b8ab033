#include "platform/thread.h"

#include "platform/win32/system_call.h"

namespace solvane {
namespace {

/// 100-ns units, negative for a time relative to now.
LARGE_INTEGER relative_due_time(Duration duration) {
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<std::int64_t>(
      std::chrono::ceil<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(duration)
          .count(),
      1);
  return due;
}

bool wait_on_timer(Duration duration) {
  constexpr DWORD kHighResolution = 0x2;  // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
  const OwnedHandle timer(
      ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS));
  const LARGE_INTEGER due = relative_due_time(duration);
  return timer.is_valid() && ::SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
         ::WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0;
}

}  // namespace

void set_thread_name(const std::string& name) {
  // Windows 10 (1607) and later; older systems keep their threads unnamed.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), to_wide(name).c_str());
}

// A plain sleep lasts to the next tick of the system's timer, every 15.6 ms unless some program
// asks for more, which would stretch a 5 ms period to three times its length.
void sleep_precisely(Duration duration) {
  if (wait_on_timer(duration)) return;
  const Instant until = monotonic_now() + duration;
  ::Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(duration).count()));
  // A sleep may end up to a millisecond early.
  while (monotonic_now() < until) ::Sleep(1);
}

}  // namespace solvane
