#pragma once

// The studio's windows: the main window, the presenter and further windows, each logged in by a
// launch link of its own, around the page-to-shell command handler.

#include <optional>

#include "shared/command_line.h"

namespace solvane {

struct AppState;

/// Runs the window event loop on this thread until the studio is closed, and returns its exit
/// code. Returns nothing at once when the main window cannot be opened (the user has been told
/// when its web view was the cause).
std::optional<int> run_studio_windows(AppState& app, const CommandLine& command_line, int& argc,
                                      char** argv);

/// Whether there is a display to open windows on.
bool display_available();

}  // namespace solvane
