#pragma once

// Reading the text of an M3U or PLS playlist file. Pure: any thread may call it.

#include <string>
#include <string_view>
#include <vector>

namespace solvane {

/// The file names that an M3U or PLS playlist lists, as written in it: its comments, tags and
/// other PLS keys left out.
std::vector<std::string> playlist_file_entries(std::string_view text);

}  // namespace solvane
