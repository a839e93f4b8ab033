#pragma once

#include "base/enum_names.h"
#include "base/json_fwd.h"

namespace solvane {

/// The documents that hold all of the studio's state, each as "<name>.json" in the data folder.
enum class Doc {
  settings,
  library,
  playlists,
  carts,
  schedule,
  outputs,
  session,
  presets,
  security,
  profiles,
  remotes,
  server,
  ads,
  recordings,
  producer,
  phones,
  callarchive,
};

inline constexpr std::size_t kDocCount = 17;
inline constexpr EnumNames<Doc, kDocCount> kDocNames{
    {"settings", "library", "playlists", "carts", "schedule", "outputs", "session", "presets",
     "security", "profiles", "remotes", "server", "ads", "recordings", "producer", "phones",
     "callarchive"}};

/// What a document holds before anything is stored in it.
Json store_default_doc(Doc doc);
Json default_phones_doc();

}  // namespace solvane
