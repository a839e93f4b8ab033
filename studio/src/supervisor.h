#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace solvane {

/// Runs the executable as the working process, and starts it again whenever it ends abnormally.
/// Returns when it has ended in order, has failed five times within two minutes, or has been
/// handed Ctrl+C and ended. Call it before any other thread starts.
void supervise_child(const fs::path& executable, std::vector<std::string> arguments);

}  // namespace solvane
