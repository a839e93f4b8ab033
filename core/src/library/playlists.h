#pragma once

// The saved playlists. They live in the "playlists" document alone; any thread may call these.

#include <string>

#include "base/clock.h"
#include "library/library.h"
#include "store/store.h"

namespace solvane {

/// One playlist; null when there is none with that id.
Json playlist_by_id(const Store& store, std::string_view id);

/// Stores what a screen sent, with defaults and limits applied, and gives the stored record. It
/// replaces the playlist with the same id; without a usable id it gets a new one.
Json playlist_save(Store& store, const Json& sent, UnixMs now);

/// Moves a playlist to the document's recycle list, where it stays for good, unless a request
/// needs the room of the oldest ones to stay within the document's bound.
void playlist_remove(Store& store, const std::string& id, UnixMs now);

/// Writes the playlist's tracks as an extended M3U file, after copying a file already there to
/// the name with the extension "m3u8.bak". An unknown playlist gives the header alone.
Result<> playlist_export_m3u(const Store& store, const LibraryState& library, std::string_view id,
                             const fs::path& path);

/// Imports the audio files that an M3U or PLS file lists into the library, and gives the
/// playlist's name and the ids of the tracks in the file's order. Nothing else is stored.
Result<Json> playlist_import_m3u(LibraryState& library, const fs::path& path);

}  // namespace solvane
