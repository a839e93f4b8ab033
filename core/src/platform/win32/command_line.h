#pragma once

#include <span>
#include <string>
#include <string_view>

namespace solvane {

/// One argument as a program's start-up code splits its command line again: quoted where it is
/// empty or holds a blank, tab or quote, with quotes and the backslashes before them escaped.
std::wstring quote_argument(std::wstring_view argument);

/// The program's path and then each argument, so that the program receives them unchanged.
std::wstring windows_command_line(std::wstring_view program,
                                  std::span<const std::string> arguments);

}  // namespace solvane
