#pragma once

// The test program plays the child programs of the process tests itself, so that the same tests
// run on every system: `platform_test --child <role> [arguments]`.

#include <string>
#include <vector>

#include "platform/process.h"

namespace solvane {

inline constexpr const char* kChildFlag = "--child";

/// Runs the role named by the first argument and gives the exit code.
int run_child_program(const std::vector<std::string>& arguments);

/// This test program in a role.
Command child_command(std::vector<std::string> role_and_arguments);

/// Each argument, hex-encoded on a line of its own: how the "arguments" role answers, so that no
/// line-end conversion can blur what arrived.
std::string hex_lines(const std::vector<std::string>& texts);

}  // namespace solvane
