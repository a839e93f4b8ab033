#pragma once

#include <string_view>

namespace solvane {

/// Logs a problem that ends the program and tells the user: in a message box when there is a
/// display, and on standard error.
void show_fatal_error(std::string_view message);

}  // namespace solvane
