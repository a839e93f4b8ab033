#include "fatal_error.h"

#include "base/log.h"
#ifdef SOLVANE_WINDOWS
#include "shared/window/web_window.h"
#include "studio_windows.h"
#endif

namespace solvane {

void show_fatal_error(std::string_view message) {
  log_error("{}", message);
  std::fputs(fmt::format("{}\n", message).c_str(), stderr);
#ifdef SOLVANE_WINDOWS
  if (display_available()) {
    window::message_box(window::BoxIcon::error, "Kestrava Solvane", std::string(message));
  }
#endif
}

}  // namespace solvane
