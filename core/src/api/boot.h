#pragma once

// "app:boot": everything a screen needs to draw itself after connecting. With the largest real
// data (50,000 tracks, 200 playlists of 5,000 items) it takes some 90 MB, nearly all of it the
// library's listing and the saved playlists, which every boot shares while they stand.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "auth/session.h"
#include "base/built_once.h"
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
  /// The studio snapshot that the screens were sent (`LatestSnapshot::payload`), when the caller
  /// has it; else the boot builds its own.
  http::SharedBytes studio;

  std::size_t size() const {
    return library->size() + playlists->size() + schedule->size() + (studio ? studio->size() : 0);
  }
};

/// The library's listing as it stands, made now if the library has changed, its room taken before
/// it is made: null when that budget has no room for it.
http::SharedBytes library_listing(AppState& app);
/// The same without waiting, for a task of the pool: nothing while it is being made for another,
/// and `again` follows once it is made.
std::optional<http::SharedBytes> library_listing(AppState& app, const BuiltOnce::Again& again);

/// "schedule:list": the events as JSON text, the boot's listing of the schedule, made once for each
/// version and shared; null when the budget has no room for it. The first form waits for one
/// being made for another; the second does not, and `again` follows once it is made.
http::SharedBytes schedule_listing(AppState& app);
std::optional<http::SharedBytes> schedule_listing(AppState& app, const BuiltOnce::Again& again);

/// In place of "guide:week" when the studio has too much waiting to build it.
inline constexpr std::string_view kNoRoomForGuide =
    "The studio has too much waiting for its screens to build the guide just now; ask again";

/// "guide:week": the week of `params` ("offset") as JSON text, the same document as the public
/// port's, built once for each change of the schedule and shared. `done` gets it, or null when
/// there is no room, from any thread; who asks holds no thread meanwhile. `asker` is what its
/// share of distinct documents is counted under.
void guide_week(AppState& app, const Json& params, const std::string& asker,
                std::function<void(http::SharedBytes)> done);

/// The listings as they stand, made now if what they show has changed, their room taken before
/// they are made. Nothing when that budget has no room for them. One that is being made for
/// another is waited for: for a caller that may wait.
std::optional<BootListings> boot_listings(AppState& app);

struct BootListingsAsked {
  /// False while a listing is being made for another: then `again` follows once it is made.
  bool ready = true;
  /// Nothing when the budget has no room for them.
  std::optional<BootListings> listings;
};

/// The same without waiting, for a task of the pool: `again` posts it again.
BootListingsAsked boot_listings(AppState& app, const BuiltOnce::Again& again);

/// The boot's JSON text in pieces to be sent in their order: `head`, then the screen's own members
/// around the shared listings, then `tail`.
std::vector<http::SharedBytes> boot_pieces(AppState& app, const ComputerSession& session,
                                           const BootListings& listings, std::string head,
                                           std::string_view tail);

}  // namespace solvane
