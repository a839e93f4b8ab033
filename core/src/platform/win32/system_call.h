#pragma once

// What the Windows side of the platform shares: the system's headers, UTF-16 text, handles that
// close themselves, and the system's error texts. Only platform/win32 and its tests include this.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h declares what the others use.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <shellapi.h>
// clang-format on

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace solvane {

/// The system's calls take UTF-16. Bytes that are not UTF-8 become U+FFFD.
std::wstring to_wide(std::string_view text);
/// A lone surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view text);
/// Nothing when the text holds a lone surrogate.
std::optional<std::string> from_wide_exactly(std::wstring_view text);

/// The system's own text for an error code, without its closing line break.
Failure system_failure(DWORD code = ::GetLastError());

/// Owns a handle of the kernel and closes it once. Both "no handle" values of the system count.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~OwnedHandle() {
    if (is_valid()) ::CloseHandle(handle_);
  }

  bool is_valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace solvane
