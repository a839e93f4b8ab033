#include "library/playlists.h"

#include <algorithm>
#include <cmath>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "library/intake.h"
#include "library/playlist_file.h"

namespace solvane {
namespace {

constexpr std::size_t kShortestIdBytes = 4;
constexpr std::size_t kLongestIdBytes = 40;
constexpr std::size_t kLongestName = 120;
constexpr std::size_t kMostItems = 5000;
constexpr std::string_view kDefaultColor = "#4f8fff";
constexpr std::string_view kBackupExtension = "m3u8.bak";
/// Far above the lines of the most entries that an import takes, or that an export writes.
constexpr std::uint64_t kMostPlaylistBytes = 8 * 1024 * 1024;

std::string m3u_text(const LibraryState& library, const Json& playlist) {
  std::string text = "#EXTM3U\r\n";
  for (const Json& item : elements(member(playlist, "items"))) {
    const auto id = as_text(member(item, "trackId"));
    const auto track = id ? library_track_by_id(library, *id) : std::nullopt;
    if (!track) continue;
    text += fmt::format("#EXTINF:{},{} - {}\r\n{}\r\n", std::llround(track->duration),
                        track->artist, track->title, track->path);
  }
  return text;
}

/// A relative entry is in the playlist's folder. One written with "\" on another computer
/// names a file there when no file has the name as written.
fs::path entry_path(const fs::path& folder, const std::string& entry) {
  const fs::path written = to_path(entry);
  if (written.is_absolute()) return written;
  fs::path joined = folder / written;
  if (contains(entry, "\\") && !path_exists(joined)) {
    joined = folder / to_path(replace_all(entry, "\\", "/"));
  }
  return joined;
}

Json playlist_item(const Json& sent) {
  const std::string type = text_at(sent, "type");
  const bool is_known = type == "stop" || type == "note" || type == "category";
  return {{"type", is_known ? type : "track"},
          {"trackId", member(sent, "trackId")},
          {"category", member(sent, "category")},
          {"text", member(sent, "text")}};
}

}  // namespace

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
    store_make_room(store, Doc::playlists, document, "recycle");
  });
}

Result<> playlist_export_m3u(const Store& store, const LibraryState& library, std::string_view id,
                             const fs::path& path) {
  // Only a playlist is backed up and written over: not a pipe or a device, which would take the
  // text or keep the copy going, nor a file far too large to be one.
  if (auto fits = check_regular_file(path, kMostPlaylistBytes); !fits) return fits;
  const std::string text = m3u_text(library, playlist_by_id(store, id));
  // Whatever was there before is kept once; a failure to keep it stops nothing.
  if (path_exists(path)) copy_over(path, fs::path(path).replace_extension(kBackupExtension));
  return write_file(path, text);
}

Result<Json> playlist_import_m3u(LibraryState& library, const fs::path& path) {
  const auto text = read_regular_file(path, kMostPlaylistBytes);
  if (!text) return Failure(text.error());
  if (!is_valid_utf8(*text)) return fail("The playlist is not UTF-8 text");
  std::vector<std::string> paths;
  for (const std::string& entry : playlist_file_entries(*text)) {
    paths.push_back(to_text(entry_path(path.parent_path(), entry)));
  }
  return Json{{"name", path.has_filename() ? utf8_lossy(to_text(path.stem())) : ""},
              {"trackIds", library_import_files(library, paths, "music", "Imported")}};
}

}  // namespace solvane
