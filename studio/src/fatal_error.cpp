#include "fatal_error.h"

#include "base/log.h"

namespace solvane {

void show_fatal_error(std::string_view message) {
  log_error("{}", message);
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
}

}  // namespace solvane
