#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace solvane {

/// Runs the executable as the working process, and starts it again whenever it ends abnormally.
/// Returns when it has ended in order, or has failed five times within two minutes.
void supervise_child(const fs::path& executable, std::vector<std::string> arguments);

}  // namespace solvane
