#pragma once

// The library's two JSON forms: the stored document, and what the screens are shown.

#include "base/json_fwd.h"
#include "base/result.h"
#include "library/records.h"

namespace solvane {

/// The database at one moment. Quick to take under the lock; the slow JSON is built from it after.
struct LibraryPicture {
  explicit LibraryPicture(const LibDb& db)
      : folders(db.folders),
        tracks(db.tracks.all()),
        categories(db.categories),
        counters(db.counters) {}

  std::vector<Folder> folders;
  std::vector<TrackRef> tracks;
  std::map<std::string, Category> categories;
  std::map<std::string, std::uint32_t> counters;
};

/// A missing key takes its default; one value of the wrong type fails the whole, and is named.
Result<LibDb> library_from_document(const Json& document);
Json library_to_document(const LibraryPicture& picture);
/// The same as the text that `json_dump` would make of it, at a fraction of the memory and time.
std::string library_document_text(const LibraryPicture& picture);

/// A track for the screens, which get its file's name but never its path.
Json track_to_json(const Track& track);
/// Folders, kinds, categories in their order, and the tracks that are not detached.
Json library_to_listing(const LibraryPicture& picture);
/// The same as JSON text, built many times faster for a large library.
std::string library_listing_text(const LibraryPicture& picture);

}  // namespace solvane
