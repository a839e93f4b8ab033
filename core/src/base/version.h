#pragma once

#include <string_view>

namespace solvane {

/// The version of both programs, such as "2.7.4".
std::string_view program_version();

}  // namespace solvane
