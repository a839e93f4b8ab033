#pragma once

// The saved playlists. They live in the "playlists" document alone; any thread may call these.

#include <string>

#include "base/clock.h"
#include "store/store.h"

namespace solvane {

/// Every playlist under its id.
Json playlists_items_copy(const Store& store);

/// One playlist; null when there is none with that id.
Json playlist_by_id(const Store& store, std::string_view id);

/// Stores what a screen sent, with defaults and limits applied, and gives the stored record. It
/// replaces the playlist with the same id; without a usable id it gets a new one.
Json playlist_save(Store& store, const Json& sent, UnixMs now);

/// Moves a playlist to the document's recycle list, where it stays for good.
void playlist_remove(Store& store, const std::string& id, UnixMs now);

}  // namespace solvane
