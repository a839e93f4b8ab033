#include "api/method_table.h"
#include "library/playlists.h"
#include "store/store.h"

namespace solvane {
namespace {

/// Written from the stored document as it stands: a copy of its tree would take ten times its
/// text at every save.
void send_playlists(const Call& call) {
  const auto playlists = store_view(*call.app.doc_store, Doc::playlists);
  emit_event(call.app.event_bus, "playlists", member(*playlists, "items"));
}

}  // namespace

void add_playlist_methods(MethodTable& methods) {
  methods.add("playlist:save", [](Call& call) -> Reply {
    Json saved = playlist_save(*call.app.doc_store, call.params, unix_now());
    send_playlists(call);
    return saved;
  });

  methods.add("playlist:remove", [](Call& call) -> Reply {
    playlist_remove(*call.app.doc_store, call.text("id"), unix_now());
    send_playlists(call);
    return true;
  });

  methods.add("playlist:importM3U", [](Call& call) -> Reply {
    return playlist_import_m3u(*call.app.library_state, to_path(call.text("path")));
  });

  methods.add("playlist:exportM3U", [](Call& call) -> Reply {
    return to_reply(playlist_export_m3u(*call.app.doc_store, *call.app.library_state,
                                        call.text("id"), to_path(call.text("path"))));
  });
}

}  // namespace solvane
