#pragma once

// What a studio window is called and where it opens; no window toolkit needed.

#include <cstdint>
#include <optional>
#include <string>

namespace solvane {

/// "Kestrava Solvane", with the screen's name behind a dash for the presenter, rundown, recorder
/// and DJ windows.
std::string studio_window_title(const std::optional<std::string>& path);

/// The one-time launch link that logs a window in and takes it to `path` (the studio screen when
/// there is none).
std::string studio_launch_url(std::uint16_t port, std::string_view token,
                              const std::optional<std::string>& path);

}  // namespace solvane
