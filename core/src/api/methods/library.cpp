/*
 * Exposes the music library: its listing, folders, tracks, categories and codes. The listing is
 * sent as bytes prepared beforehand and shared between callers, while the other handlers unpack
 * the request and leave checks and changes to the library module, whose result becomes the reply.
 * They all work on the one library state that the app owns.
 */
#include "api/boot.h"
#include "api/method_table.h"
#include "library/codes.h"
#include "library/intake.h"
#include "library/operations.h"

namespace solvane {
namespace {

// A const Call still gives a library that can be changed, since the state is reached through a
// pointer.
LibraryState& library_of(const Call& call) { return *call.app.library_state; }

// Elements that are not text are skipped without an error, so the result can be shorter than the
// list sent.
std::vector<std::string> texts_of(const Json& list) {
  std::vector<std::string> texts;
  for (const Json& element : elements(list)) {
    if (auto text = as_text(element)) texts.push_back(std::move(*text));
  }
  return texts;
}

}  // namespace

void add_library_methods(MethodTable& methods) {
  methods.add("library:list", [](Call& call) -> Reply {
    // Every screen asks for it when the library changes: the boots' listing, made once.
    http::SharedBytes listing = library_listing(call.app);
    // The message goes in as an argument, so a brace in it would not be read as a format field.
    if (!listing) return fail("{}", kNoRoomForListings);
    return prepared_reply(std::move(listing));
  });

  methods.add("library:scan", [](Call& call) -> Reply {
    // The id is optional here: without one, the scan is requested with an empty optional, not with
    // empty text.
    library_request_scan(library_of(call), as_text(call["id"]));
    return true;
  });

  methods.add("library:addFolder", [](Call& call) -> Reply {
    return library_add_folder(library_of(call), call.text("path"), call.text("name"),
                              call.text("kind"), call.text("category"));
  });

  methods.add("library:importPaths", [](Call& call) -> Reply {
    return library_import_files(library_of(call), texts_of(call["paths"]), call.text("kind"),
                                call.text("category"));
  });

  methods.add("library:detachFolder", [](Call& call) -> Reply {
    library_remove_folder(library_of(call), call.text("id"));
    return true;
  });

  methods.add("library:updateFolder", [](Call& call) -> Reply {
    // The patch is passed on as sent, so which keys may change is decided in library_edit_folder.
    return to_reply(library_edit_folder(library_of(call), call.text("id"), call["patch"]));
  });

  methods.add("library:updateTrack", [](Call& call) -> Reply {
    return library_edit_track(library_of(call), call.text("id"), call["patch"]);
  });

  methods.add("library:updateCategory", [](Call& call) -> Reply {
    return to_reply(library_edit_category(library_of(call), call.text("name"), call["patch"]));
  });

  methods.add("library:renumber", [](Call& call) -> Reply {
    return library_renumber_category(library_of(call), call.text("category"));
  });

  methods.add("library:findCode", [](Call& call) -> Reply {
    // A code that no track has is answered with null and is not an error.
    return or_null(library_track_by_code(library_of(call), call.text("code")));
  });
}

}  // namespace solvane
