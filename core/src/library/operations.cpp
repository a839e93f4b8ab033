/*
 * Carries out what the screens ask of the library: listing it, editing a track or folder, and
 * removing a folder. Edits find and replace records under the db lock and call
 * library_mark_changed once it is released, which leaves the writing to the periodic save.
 * Listings copy a picture under the lock and build their output from it afterwards, so a large
 * library does not block others meanwhile.
 */
#include "library/operations.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "library/codes.h"
#include "library/document.h"

namespace solvane {
namespace {

constexpr std::size_t kLongestTag = 200;
// One range serves cue points in seconds and the trim in decibels.
constexpr double kLowestNumber = -60;
constexpr double kHighestNumber = 86400;

void patch_text(std::string& field, const Json& value, std::size_t longest) {
  // A text replaces the field even when it is empty, so this is how a screen clears an artist or
  // album.
  if (const auto text = as_text(value)) field = first_chars(*text, longest);
}

void patch_number(double& field, const Json& value) {
  if (const auto number = as_number(value)) {
    // Values out of range are pulled to the nearest end, not refused: -100 is stored as -60 and
    // 90000 as 86400.
    field = std::clamp(*number, kLowestNumber, kHighestNumber);
  }
}

// Serves tracks and folders alike. An unknown kind or an empty category keeps the old value, so
// unlike the texts a category cannot be cleared.
void patch_kind_and_category(auto& record, const Json& patch) {
  record.kind = kTrackKindNames.parse(text_at(patch, "kind")).value_or(record.kind);
  std::string category = trimmed_text_at(patch, "category", kLongestLibraryName);
  if (!category.empty()) record.category = std::move(category);
}

void patch_track(Track& track, const Json& patch) {
  patch_text(track.title, member(patch, "title"), kLongestTag);
  patch_text(track.artist, member(patch, "artist"), kLongestTag);
  patch_text(track.album, member(patch, "album"), kLongestTag);
  patch_text(track.genre, member(patch, "genre"), kLongestTag);
  patch_number(track.cue_in, member(patch, "cueIn"));
  patch_number(track.cue_out, member(patch, "cueOut"));
  patch_number(track.intro, member(patch, "intro"));
  patch_number(track.gain_db, member(patch, "gainDb"));
  patch_kind_and_category(track, patch);
}

}  // namespace

Json library_list(const LibraryState& library) {
  const LibraryPicture picture(*library.db.lock());
  return library_to_listing(picture);
}

std::string library_list_text(const LibraryState& library) {
  const LibraryPicture picture(*library.db.lock());
  return library_listing_text(picture);
}

Result<Json> library_edit_track(LibraryState& library, const std::string& id, const Json& patch) {
  // Declared outside the block so that the screen form can be built after the lock is released.
  TrackRef edited;
  {
    const auto db = library.db.lock();
    const TrackRef track = db->tracks.find(id);
    if (!track) return fail("No such track");
    edited = db->tracks.edit(*track, [&](Track& copy) { patch_track(copy, patch); });
    // The edit made a new record and track still refers to the old one, which is why the two can
    // be compared here.
    if (edited->category != track->category) {
      library_category_prefix(*db, edited->category, edited->kind);
    }
  }
  library_mark_changed(library);
  return track_to_json(*edited);
}

Result<> library_edit_folder(LibraryState& library, const std::string& id, const Json& patch) {
  {
    const auto db = library.db.lock();
    Folder* const folder = db->find_folder(id);
    if (folder == nullptr) return fail("No such folder");
    patch_text(folder->name, member(patch, "name"), kLongestLibraryName);
    patch_kind_and_category(*folder, patch);
    // Its result is not used; it is called for what it does to the database, so it must stay under
    // the lock.
    library_category_prefix(*db, folder->category, folder->kind);
    for (const TrackRef& track : db->tracks.all()) {
      if (track->folder_id != id) continue;
      // Each edit makes a new record, so tracks that already agree are left alone. A track that
      // was given a category of its own is brought back to the folder's, even when the patch only
      // renames the folder.
      if (track->kind == folder->kind && track->category == folder->category) continue;
      db->tracks.edit(*track, [&](Track& copy) {
        copy.kind = folder->kind;
        copy.category = folder->category;
      });
    }
  }
  library_mark_changed(library);
  return {};
}

void library_remove_folder(LibraryState& library, const std::string& id) {
  {
    const auto db = library.db.lock();
    // An unknown id removes nothing and is not reported, though the library is still marked
    // changed.
    std::erase_if(db->folders, [&](const Folder& folder) { return folder.id == id; });
    for (const TrackRef& track : db->tracks.all()) {
      if (track->folder_id != id) continue;
      db->tracks.edit(*track, [](Track& copy) {
        // Without a folder id the track no longer follows edits of any folder, and the detached
        // mark keeps it out of the listing.
        copy.folder_id.reset();
        copy.detached = true;
      });
    }
  }
  library_mark_changed(library);
}

}  // namespace solvane
