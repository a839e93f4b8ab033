/*
 * Derives a window's title and its launch link from the page path, with a missing path standing
 * for the main window.
 */
#include "shell/window_rules.h"

#include <fmt/format.h>

#include <array>

#include "base/encoding.h"

namespace solvane {
std::string studio_window_title(const std::optional<std::string>& path) {
  constexpr std::string_view kName = "Kestrava Solvane";
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kScreens{
      {{"/presenter", "Presenter"},
       {"/rundown", "Rundown"},
       {"/recorder", "Recorder"},
       {"/dj", "DJ Station"}}};
  if (path) {
    for (const auto& [prefix, label] : kScreens) {
      // Matching by prefix gives "/dj/decks" the title "Kestrava Solvane — DJ Station", while
      // "/settings" falls through to the bare name.
      if (path->starts_with(prefix)) return fmt::format("{} \u2014 {}", kName, label);
    }
  }
  return std::string(kName);
}

std::string studio_launch_url(std::uint16_t port, std::string_view token,
                              const std::optional<std::string>& path) {
  // The path is encoded so that a "?" or "&" inside it stays part of `to`.
  return fmt::format("http://127.0.0.1:{}/auth/launch?t={}{}", port, token,
                     path ? "&to=" + percent_encode(*path) : "");
}

}  // namespace solvane
