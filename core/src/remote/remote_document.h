#pragma once

// The stored form of the contributor lines ("remotes" document) and their saving.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"

namespace solvane {

struct Store;

/// The nine keys of a stored line, rebuilt from what a screen sent; `default_key` stands for a
/// stream key of which nothing remains.
Json remote_normalize(const Json& given, std::string_view default_key);

/// The key of RTMP lines that have none: the setting "remoteStreamKey", else "in".
std::string remote_default_stream_key(const Store& store);

/// Stores the normalised line in place of the one with its id, or at the end. A line without a
/// positive slot keeps its stored one, or takes the next free one; both are chosen in the same
/// hold of the store lock as the write, so concurrent saves never share a slot. Returns the stored
/// line and whether its id was new. `on_new` is given a new line once the document is known to
/// take it and before it does: when it throws, nothing is stored.
std::pair<Json, bool> remote_store_line(Store& store, Json line,
                                        const std::function<void(const Json&)>& on_new = {});

/// The stored line with that id.
std::optional<Json> remote_find(const Store& store, std::string_view id);

}  // namespace solvane
