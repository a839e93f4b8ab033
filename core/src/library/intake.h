#pragma once

// How audio enters the library: a media folder, scanned in the background, or single files,
// analysed before the call returns. Paths are those of the studio computer.

#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/library.h"

namespace solvane {

/// At most this many paths of one import are looked at.
inline constexpr std::size_t kMostImportedPaths = 5000;

/// Stores the folder, unless it is there already, asks for its scan and gives its id. A kind that
/// is not one of the list becomes music; without a name the folder's own is taken, and without a
/// category the name.
Result<std::string> library_add_folder(LibraryState& library, std::string_view path,
                                       std::string_view name, std::string_view kind,
                                       std::string_view category);

/// Analyses the audio files among the paths, without a folder, and gives their track ids in the
/// order of the paths. Others are passed over.
std::vector<std::string> library_import_files(LibraryState& library,
                                              std::span<const std::string> paths,
                                              std::string_view kind, std::string_view category);

}  // namespace solvane
