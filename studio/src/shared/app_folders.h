#pragma once

// Where an installation keeps its things. Shared by the studio and the station program.

#include <optional>
#include <string>

#include "platform/files.h"

namespace solvane {

/// A sub-folder of the application folder: next to the executable in a portable installation, else
/// in the user's profile. Nothing is created.
fs::path app_dir(std::string_view sub_folder);

/// The folder with the files that are read from disk: the executable's own for a portable copy,
/// share/kestrava-solvane under the install prefix, the repository's when run from a build folder.
fs::path assets_dir();

/// The language that "lang.txt" next to the executable names.
std::optional<std::string> installed_language();

}  // namespace solvane
