#pragma once

// The parts of the user's desktop that the studio's pages may reach: the system's own program for
// links and folders, and starting the studio when the user logs in. Each call waits for at most a
// short helper program, so call them where a pause of a moment is allowed.

#include <string>

namespace solvane {

/// Hands a link or a folder to the desktop ("explorer" on Windows, "xdg-open" elsewhere) and does
/// not wait for it. Nothing happens when it cannot be started.
void open_with_desktop(const std::string& target);

/// Whether the studio starts when the user logs in: the value "KestravaSolvane" of the user's Run
/// key on Windows (asked of the system's "reg" tool), an XDG autostart entry elsewhere.
bool autostart_enabled();

/// Makes the running executable, quoted, start when the user logs in, or stops that. Enabling
/// reports whether it worked; disabling always reports true.
bool set_autostart(bool on);

}  // namespace solvane
