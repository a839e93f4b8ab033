/*
 * Finds a track through a map from its id to its place in a vector, where a put swaps the whole
 * record; folders are few enough in form for a plain linear search.
 */
#include "library/records.h"

#include <algorithm>

namespace solvane {

TrackRef TrackTable::find(const std::string& id) const {
  const auto found = positions_.find(id);
  return found == positions_.end() ? nullptr : tracks_[found->second];
}

void TrackTable::put(Track track) {
  const auto [position, is_new] = positions_.try_emplace(track.id, tracks_.size());
  // A new id was given the old size as its position, so the vector must grow by one slot before
  // the assignment.
  if (is_new) tracks_.emplace_back();
  tracks_[position->second] = std::make_shared<const Track>(std::move(track));
}

Folder* LibDb::find_folder(std::string_view id) {
  const auto found = std::ranges::find(folders, id, &Folder::id);
  return found == folders.end() ? nullptr : &*found;
}

}  // namespace solvane
