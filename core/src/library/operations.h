#pragma once

// What the screens do to the library. A value of the wrong type in a patch is ignored. The
// changes are stored by the next periodic save.

#include "base/json_fwd.h"
#include "library/library.h"

namespace solvane {

/// The whole library as the screens show it.
Json library_list(const LibraryState& library);
/// The same as JSON text, which is much quicker to make for a large library.
std::string library_list_text(const LibraryState& library);

/// Gives the edited track in its screen form. It keeps its ID code even in another category.
Result<Json> library_edit_track(LibraryState& library, const std::string& id, const Json& patch);

/// Every track of the folder takes the folder's kind and category.
Result<> library_edit_folder(LibraryState& library, const std::string& id, const Json& patch);

/// Its tracks are only detached: they keep their codes and history for when it is added again.
void library_remove_folder(LibraryState& library, const std::string& id);

}  // namespace solvane
