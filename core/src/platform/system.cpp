/*
 * Locates the executable's folder and the temporary folder, each falling back to the current
 * folder when the lookup fails.
 */
#include "platform/system.h"

namespace solvane {

fs::path exe_dir() {
  const auto executable = executable_path();
  return executable && executable->has_parent_path() ? executable->parent_path() : ".";
}

fs::path system_temp_dir() {
  std::error_code error;
  const fs::path folder = fs::temp_directory_path(error);
  return absolute_path(error ? "." : folder);
}

}  // namespace solvane
