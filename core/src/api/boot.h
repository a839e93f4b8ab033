#pragma once

// "app:boot": everything a screen needs to draw itself after connecting. With the largest real
// data (50,000 tracks, 200 playlists of 5,000 items) it takes some 90 MB, nearly all of it the
// library's listing and the saved playlists, which every boot shares while they stand.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "auth/session.h"
#include "base/json_fwd.h"
#include "http/budget.h"

namespace solvane {

/// In place of a boot when the studio holds as much as it may for its peers to read, and no boot
/// it holds will be read to make room.
inline constexpr std::string_view kNoRoomForListings =
    "The studio holds as much as it may for its peers to read; ask again";

/// The large parts of a boot, as JSON text: made once for each change of what they show (the
/// library's revision, the playlists' and the schedule's version) and shared by every boot
/// meanwhile, each counted once in what the studio holds for peers to read
/// (`AppState::sent_budget`).
struct BootListings {
  http::SharedBytes library;
  http::SharedBytes playlists;
  http::SharedBytes schedule;

  std::size_t size() const { return library->size() + playlists->size() + schedule->size(); }
};

/// The library's listing as it stands, made now if the library has changed, its room taken before
/// it is made: null when that budget has no room for it.
http::SharedBytes library_listing(AppState& app);

/// The listings as they stand, made now if what they show has changed, their room taken before
/// they are made. Nothing when that budget has no room for them.
std::optional<BootListings> boot_listings(AppState& app);

/// The boot's JSON text in pieces to be sent in their order: `head`, then the screen's own members
/// around the shared listings, then `tail`.
std::vector<http::SharedBytes> boot_pieces(AppState& app, const ComputerSession& session,
                                           const BootListings& listings, std::string head,
                                           std::string_view tail);

}  // namespace solvane
