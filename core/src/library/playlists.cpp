#include "library/playlists.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "base/text.h"
#include "library/intake.h"
#include "library/playlist_file.h"

namespace solvane {
namespace {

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

}  // namespace

Result<> playlist_export_m3u(LibraryState& library, std::string_view id, const fs::path& path) {
  // Only a playlist is backed up and written over: not a pipe or a device, which would take the
  // text or keep the copy going, nor a file far too large to be one.
  if (auto fits = check_regular_file(path, kMostPlaylistBytes); !fits) return fits;
  const std::string text = m3u_text(library, library.playlists.by_id(id));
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
