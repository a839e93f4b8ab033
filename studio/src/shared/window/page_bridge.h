#pragma once

// The script that gives every page of the layer's web views `window.ipc`, the file hand-over
// that dropped files travel by, and Web MIDI from the native side. It also keeps the page
// from being zoomed.

#include <string>

namespace solvane::window {

/// `channel_script` is the toolkit's web-channel client; it runs first.
std::string page_bridge_script(const std::string& channel_script);

}  // namespace solvane::window
