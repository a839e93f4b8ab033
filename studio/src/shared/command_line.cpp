#include "shared/command_line.h"

#include <algorithm>

namespace solvane {

CommandLine::CommandLine(int argc, char** argv)
    : arguments(argv + std::min(argc, 1), argv + argc) {}

bool CommandLine::has_flag(std::string_view flag) const {
  return std::ranges::find(arguments, flag) != arguments.end();
}

std::optional<std::string> CommandLine::flag_value(std::string_view flag) const {
  auto found = std::ranges::find(arguments, flag);
  if (found == arguments.end() || ++found == arguments.end()) return std::nullopt;
  return *found;
}

}  // namespace solvane
