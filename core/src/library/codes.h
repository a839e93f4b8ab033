#pragma once

// A track's two identities. Its id follows from its path. Its ID code is given once, from its
// category's prefix and that prefix's counter, and changes only when an operator renumbers.

#include "base/json_fwd.h"
#include "library/library.h"

namespace solvane {

/// Also the id of a folder. Letter case and the kind of slash make no difference.
std::string track_id_for_path(std::string_view path);

/// Creates the category, with a prefix that no other has, when there is none of that name.
std::string library_category_prefix(LibDb& db, const std::string& name, TrackKind kind);

std::string library_next_code(LibDb& db, const std::string& category, TrackKind kind);

/// Gives every stored track without an ID code its code.
void library_assign_codes(LibraryState& library);

/// Takes "prefix", "color" and "order" from the patch. Codes already given keep their prefix.
Result<> library_edit_category(LibraryState& library, const std::string& name, const Json& patch);

/// Numbers a category's tracks from 1 by artist and title, passing over the numbers that other
/// tracks hold, and gives their count.
Result<std::size_t> library_renumber_category(LibraryState& library, const std::string& name);

}  // namespace solvane
