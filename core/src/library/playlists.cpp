#include "library/playlists.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kShortestIdBytes = 4;
constexpr std::size_t kLongestIdBytes = 40;
constexpr std::size_t kLongestName = 120;
constexpr std::size_t kMostItems = 5000;
constexpr std::string_view kDefaultColor = "#4f8fff";

Json playlist_item(const Json& sent) {
  const std::string type = text_at(sent, "type");
  const bool is_known = type == "stop" || type == "note" || type == "category";
  return {{"type", is_known ? type : "track"},
          {"trackId", member(sent, "trackId")},
          {"category", member(sent, "category")},
          {"text", member(sent, "text")}};
}

}  // namespace

Json playlists_items_copy(const Store& store) { return store_get(store, Doc::playlists, "items"); }

Json playlist_by_id(const Store& store, std::string_view id) {
  const auto document = store_view(store, Doc::playlists);
  return member(member(*document, "items"), id);
}

Json playlist_save(Store& store, const Json& sent, UnixMs now) {
  std::string id = text_at(sent, "id");
  if (id.size() < kShortestIdBytes || id.size() > kLongestIdBytes) id = uuid_v4();
  Json playlist{{"id", id},
                {"name", first_chars(text_at(sent, "name", "Playlist"), kLongestName)},
                {"color", text_at(sent, "color", kDefaultColor)},
                {"updated", now}};
  Json::array_t& items = ensure_array(playlist, "items");
  for (const Json& item : elements(member(sent, "items"))) {
    if (items.size() == kMostItems) break;
    items.push_back(playlist_item(item));
  }
  store_edit(store, Doc::playlists,
             [&](Json& document) { ensure_object(document, "items")[id] = playlist; });
  return playlist;
}

void playlist_remove(Store& store, const std::string& id, UnixMs now) {
  store_edit(store, Doc::playlists, [&](Json& document) {
    Json& items = ensure_object(document, "items");
    Json removed = member(items, id);
    if (items.erase(id) == 0) return;
    if (removed.is_object()) removed["removedAt"] = now;
    ensure_array(document, "recycle").push_back(std::move(removed));
  });
}

}  // namespace solvane
