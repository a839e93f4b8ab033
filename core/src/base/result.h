#pragma once

#include <fmt/core.h>

#include <string>
#include <tl/expected.hpp>
#include <utility>

namespace solvane {

/// A value, or a short English sentence for the user that says what went wrong.
template <class T = void>
using Result = tl::expected<T, std::string>;

using Failure = tl::unexpected<std::string>;

/// The error side of any Result: `return fail("Cannot start FFmpeg: {}", reason);`
template <class... Args>
Failure fail(fmt::format_string<Args...> format, Args&&... args) {
  return Failure(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace solvane
