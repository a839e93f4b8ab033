#pragma once

// For headers that only name the type: the whole library is slow to compile.

#include <nlohmann/json_fwd.hpp>

namespace solvane {

using Json = nlohmann::json;

}  // namespace solvane
