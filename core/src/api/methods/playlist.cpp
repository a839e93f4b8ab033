#include "api/method_table.h"
#include "base/log.h"
#include "library/playlists.h"

namespace solvane {
namespace {

constexpr std::string_view kEventHead = R"({"d":)";
constexpr std::string_view kEventTail = R"(,"ev":"playlists"})";

Playlists& playlists_of(const Call& call) { return call.app.library_state->playlists; }

/// The "playlists" event, made once for the saves of many screens at once and shared by every
/// screen, counted once in what the studio holds for peers to read. Without room for it, the
/// screens keep the copy they have until the next change.
void send_playlists(const Call& call) {
  AppState& app = call.app;
  playlists_of(call).publish([&app](const PlaylistsPicture& picture) {
    if (app.event_bus.empty()) return;
    http::HeldBytes room(app.sent_budget, nullptr);
    const std::size_t bytes = kEventHead.size() + picture.items_size() + kEventTail.size();
    if (!room.resize(bytes)) {
      log_warn("The playlists were not sent to the screens: no room for {} MB", bytes >> 20);
      return;
    }
    std::string text;
    text.reserve(bytes);
    text += kEventHead;
    picture.append_items(text);
    text += kEventTail;
    if (auto shared = http::share_counted(std::move(text), std::move(room))) {
      app.event_bus.notify(shared);
    }
  });
}

}  // namespace

void add_playlist_methods(MethodTable& methods) {
  methods.add("playlist:save", [](Call& call) -> Reply {
    Json saved = playlists_of(call).save(call.params, unix_now());
    send_playlists(call);
    return saved;
  });

  methods.add("playlist:remove", [](Call& call) -> Reply {
    playlists_of(call).remove(call.text("id"), unix_now());
    send_playlists(call);
    return true;
  });

  methods.add("playlist:importM3U", [](Call& call) -> Reply {
    return playlist_import_m3u(*call.app.library_state, to_path(call.text("path")));
  });

  methods.add("playlist:exportM3U", [](Call& call) -> Reply {
    return to_reply(
        playlist_export_m3u(*call.app.library_state, call.text("id"), to_path(call.text("path"))));
  });
}

}  // namespace solvane
