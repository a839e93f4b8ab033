#include "shared/command_line.h"

#include <algorithm>

#include "platform/system.h"

namespace solvane {

// On Windows a path outside the system's code page would be lost from `argv`.
CommandLine::CommandLine(int argc, char** argv) : arguments(program_arguments(argc, argv)) {
  if (!arguments.empty()) arguments.erase(arguments.begin());
}

bool CommandLine::has_flag(std::string_view flag) const {
  return std::ranges::find(arguments, flag) != arguments.end();
}

std::optional<std::string> CommandLine::flag_value(std::string_view flag) const {
  auto found = std::ranges::find(arguments, flag);
  if (found == arguments.end() || ++found == arguments.end()) return std::nullopt;
  return *found;
}

}  // namespace solvane
