/*
 * Brings audio into the library by two routes. A folder is recorded under the db lock and saved,
 * and its tracks are left to the scan thread. Single files are analysed one after another in the
 * caller's thread, after which the loudness thread is woken. Both routes mark the library changed
 * before they save, since library_save puts no new document without that mark.
 */
#include "library/intake.h"

#include "base/text.h"
#include "library/analysis.h"
#include "library/codes.h"
#include "platform/files.h"

namespace solvane {
namespace {

constexpr std::string_view kImportCategory = "Imported";
constexpr std::string_view kRootFolderName = "Media";

TrackKind kind_or_music(std::string_view kind) {
  return kTrackKindNames.parse(kind).value_or(TrackKind::music);
}

std::string folder_name(std::string_view given, const fs::path& path) {
  std::string name = first_chars(trim(given), kLongestLibraryName);
  if (!name.empty()) return name;
  // "/music/" names its last folder too.
  const fs::path last = path.has_filename() ? path.filename() : path.parent_path().filename();
  name = utf8_lossy(to_text(last));
  // The path "/" has no file name by either way of asking, so it ends up as "Media".
  return name.empty() ? std::string(kRootFolderName) : name;
}

}  // namespace

Result<std::string> library_add_folder(LibraryState& library, std::string_view path,
                                       std::string_view name, std::string_view kind,
                                       std::string_view category) {
  const std::string trimmed(trim(path));
  if (trimmed.empty() || !is_folder(to_path(trimmed))) {
    return fail("Folder not found on the studio computer: {}", path);
  }
  // The id comes from the trimmed path alone, so adding the same path again gives the same id,
  // which the search under the lock relies on.
  Folder folder{.id = track_id_for_path(trimmed),
                .path = trimmed,
                .name = folder_name(name, to_path(trimmed)),
                .kind = kind_or_music(kind),
                .added = library.clock.wall()};
  folder.category = first_chars(trim(category), kLongestLibraryName);
  if (folder.category.empty()) folder.category = folder.name;
  {
    const auto db = library.db.lock();
    // A folder that is already there keeps its stored name, kind and category; the new ones are
    // dropped, but it is still scanned again.
    if (db->find_folder(folder.id) == nullptr) {
      library_category_prefix(*db, folder.category, folder.kind);
      db->folders.push_back(folder);
    }
  }
  library_mark_changed(library);
  library_save(library);
  library_request_scan(library, folder.id);
  return folder.id;
}

std::vector<std::string> library_import_files(LibraryState& library,
                                              std::span<const std::string> paths,
                                              std::string_view kind, std::string_view category) {
  AnalysisTarget target{.kind = kind_or_music(kind), .category = std::string(trim(category))};
  if (target.category.empty()) target.category = kImportCategory;
  std::vector<std::string> ids;
  // The bound counts paths, not imports: a path that is passed over uses up one of the 5000 too.
  for (const std::string& text : paths.first(std::min(paths.size(), kMostImportedPaths))) {
    const fs::path path = to_path(text);
    if (!is_file(path) || !is_audio_path(path)) continue;
    if (auto id = library_analyse_file(library, path, target)) ids.push_back(std::move(*id));
  }
  library_mark_changed(library);
  library_save(library);
  library_start_loudness(library);
  return ids;
}

}  // namespace solvane
