#include "shared/app_folders.h"

#include "base/text.h"
#include "platform/system.h"

namespace solvane {
namespace {

fs::path application_folder() {
  if (!path_exists(exe_dir() / "portable.flag")) {
    if (const auto app_data = environment_variable("APPDATA")) {
      return to_path(*app_data) / "Kestrava Solvane";
    }
    if (const auto home = environment_variable("HOME")) {
      return to_path(*home) / ".local/share/kestrava-solvane";
    }
  }
  return exe_dir() / "SolvaneData";
}

}  // namespace

fs::path app_dir(std::string_view sub_folder) { return application_folder() / to_path(sub_folder); }

fs::path assets_dir() {
  // Beside the program (a portable copy), under the install prefix (bin/ and
  // share/kestrava-solvane/), or in the repository of a build folder.
  for (const char* const place : {".", "../share/kestrava-solvane", "../../assets"}) {
    std::error_code missing;
    const fs::path folder = fs::canonical(exe_dir() / place, missing);
    if (!missing && path_exists(folder / "ZovodeDido.ttf")) return folder;
  }
  return exe_dir();
}

std::optional<std::string> installed_language() {
  const std::string content = read_file(exe_dir() / "lang.txt").value_or("");
  if (!is_valid_utf8(content) || trim(content).empty()) return std::nullopt;
  return std::string(trim(content));
}

}  // namespace solvane
