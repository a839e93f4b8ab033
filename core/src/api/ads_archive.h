#pragma once

// Removed clients and campaigns are never deleted: they move to the "ads" document's "archive",
// which only grows, so that what aired for them can still be told apart later.

#include <string_view>

#include "base/clock.h"
#include "base/json.h"

namespace solvane {

struct Store;

/// Moves the first record of the list ("clients" or "campaigns") with that id into "archive",
/// with "archivedAt" and "list". An id that is not there moves nothing.
void ads_archive_removed(Store& store, std::string_view list, std::string_view id, UnixMs now);

/// The same for a client, in the same edit as the check that no campaign still names it; false,
/// with nothing changed, when one does.
bool ads_archive_client(Store& store, std::string_view id, UnixMs now);

}  // namespace solvane
