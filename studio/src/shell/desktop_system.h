#pragma once

// The parts of the user's desktop that the studio's pages may reach: its own program for links
// and folders, and starting the studio when the user logs in (an XDG autostart entry).

#include <string>

#include "platform/files.h"

namespace solvane {

/// Hands a link or a folder to the desktop's opener ("xdg-open"), without waiting for it.
/// Nothing happens when it cannot be started.
void open_with_desktop(const std::string& target);

/// The autostart entry of the studio: "KestravaSolvane.desktop" in the user's XDG autostart
/// folder.
fs::path autostart_entry_path();
/// The entry's text, starting the executable with no arguments.
std::string autostart_entry(const fs::path& executable);
bool autostart_enabled();
/// Writes or removes the entry. Enabling reports whether it worked; disabling always reports true.
bool set_autostart(bool on);

}  // namespace solvane
