#pragma once

#include <optional>
#include <string>
#include <vector>

namespace solvane {

/// A program's arguments. Flags are whole arguments, anywhere on the line.
struct CommandLine {
  CommandLine(int argc, char** argv);

  bool has_flag(std::string_view flag) const;
  /// The argument behind the flag's first occurrence, whatever it looks like.
  std::optional<std::string> flag_value(std::string_view flag) const;

  /// Without the program's own path.
  std::vector<std::string> arguments;
};

}  // namespace solvane
