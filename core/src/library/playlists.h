#pragma once

// Playlist files, read and written for the saved playlists (`library/playlist_store.h`). Any
// thread may call these.

#include <string>

#include "base/clock.h"
#include "library/library.h"
#include "store/store.h"

namespace solvane {

/// Writes the playlist's tracks as an extended M3U file, after copying a file already there to
/// the name with the extension "m3u8.bak". An unknown playlist gives the header alone.
Result<> playlist_export_m3u(LibraryState& library, std::string_view id, const fs::path& path);

/// Imports the audio files that an M3U or PLS file lists into the library, and gives the
/// playlist's name and the ids of the tracks in the file's order. Nothing else is stored.
Result<Json> playlist_import_m3u(LibraryState& library, const fs::path& path);

}  // namespace solvane
