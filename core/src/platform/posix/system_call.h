#pragma once

#include <cerrno>
#include <system_error>

#include "base/result.h"

namespace solvane {

inline Failure system_failure(int code = errno) {
  return Failure(std::generic_category().message(code));
}

/// Repeats a system call that a signal interrupted.
template <class Call>
auto uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

}  // namespace solvane
