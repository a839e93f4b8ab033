#pragma once

// Brings the library up to date with its media folders. Runs on the thread that calls it, and
// answers the screens only through push events.

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "library/library.h"

namespace solvane {

/// How deep below a media folder files are found; its own files are at depth 1.
inline constexpr int kDeepestScanLevel = 12;

/// Calls `found` for every audio file below the folder, in the order of the folders' listings.
/// Links are followed, but none back into a folder that is being walked; entries that cannot be
/// read, and files whose names begin with ".", are passed over.
void walk_audio_files(const std::filesystem::path& folder,
                      const std::function<void(std::filesystem::path)>& found);

/// Analyses the files of one folder, or of all for nothing, on four threads, with
/// "library:progress" events, then marks the tracks whose files have gone as missing, saves and
/// starts the loudness measuring. Ends early, without saving, when `stop` is requested.
void library_scan_folder(LibraryState& library, const std::optional<std::string>& folder_id,
                         const std::stop_token& stop = {});

}  // namespace solvane
