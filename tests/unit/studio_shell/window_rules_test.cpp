/*
 * Compares the window title and the launch link with literal expected strings. The title is chosen
 * by how the path begins, and the link puts the port, the token and, when there is one, the
 * percent-encoded path into a loopback address.
 */
#include "shell/window_rules.h"

#include <gmock/gmock.h>

namespace solvane {
namespace {

TEST(StudioWindow, TitleFollowsThePath) {
  // A name matches as a prefix, so "/djx" still gets the DJ title. Case counts, and an unlisted
  // path gets the plain name, as no path does.
  const std::pair<std::optional<std::string>, std::string_view> kCases[] = {
      {std::nullopt, "Kestrava Solvane"},
      {"/presenter", "Kestrava Solvane \u2014 Presenter"},
      {"/rundown?x=1", "Kestrava Solvane \u2014 Rundown"},
      {"/recorder", "Kestrava Solvane \u2014 Recorder"},
      {"/dj", "Kestrava Solvane \u2014 DJ Station"},
      {"/djx", "Kestrava Solvane \u2014 DJ Station"},
      {"/studio?view=library", "Kestrava Solvane"},
      {"/Presenter", "Kestrava Solvane"},
  };
  for (const auto& [path, title] : kCases) EXPECT_EQ(studio_window_title(path), title);
}

TEST(StudioWindow, LaunchLinkCarriesThePathEncoded) {
  EXPECT_EQ(studio_launch_url(8800, "abc", std::nullopt),
            "http://127.0.0.1:8800/auth/launch?t=abc");
  EXPECT_EQ(studio_launch_url(8800, "abc", "/presenter"),
            "http://127.0.0.1:8800/auth/launch?t=abc&to=%2Fpresenter");
  EXPECT_EQ(studio_launch_url(9000, "t", "/studio?view=library"),
            "http://127.0.0.1:9000/auth/launch?t=t&to=%2Fstudio%3Fview%3Dlibrary");
  // The accented letter is two UTF-8 bytes, each encoded by itself; the four marks after it stay
  // as they are.
  EXPECT_EQ(studio_launch_url(9000, "t", "/caf\u00e9-_.~"),
            "http://127.0.0.1:9000/auth/launch?t=t&to=%2Fcaf%C3%A9-_.~");
}

}  // namespace
}  // namespace solvane
