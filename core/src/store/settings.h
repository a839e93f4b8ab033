#pragma once

#include <optional>
#include <string>

#include "store/store.h"

namespace solvane {

/// Adds every default that the stored settings lack; stored values always win. `language` is only
/// the default of the interface language.
void settings_complete(Store& store, const std::optional<std::string>& language);

}  // namespace solvane
