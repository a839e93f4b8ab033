/*
 * Gives callers the build's SOLVANE_VERSION as a string view.
 */
#include "base/version.h"

namespace solvane {

std::string_view program_version() { return SOLVANE_VERSION; }

}  // namespace solvane
