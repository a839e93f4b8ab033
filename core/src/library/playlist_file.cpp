#include "library/playlist_file.h"

#include <algorithm>

#include "base/text.h"

namespace solvane {
namespace {

constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";

/// "Title3=" and "Title=" are PLS keys, "Titles.mp3" and "Title3.mp3" are file names.
bool is_pls_key(std::string_view line, std::string_view key, bool numbered) {
  if (!line.starts_with(key)) return false;
  line.remove_prefix(key.size());
  const auto digits = std::ranges::find_if_not(line, is_ascii_digit) - line.begin();
  if (numbered == (digits == 0)) return false;
  return line.substr(static_cast<std::size_t>(digits)).starts_with('=');
}

}  // namespace

std::vector<std::string> playlist_file_entries(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> entries;
  for (const std::string_view raw : split(text, '\n')) {
    std::string_view line = trim(raw);
    if (is_pls_key(line, "File", true)) {
      line.remove_prefix(line.find('=') + 1);
    } else if (is_pls_key(line, "Title", true) || is_pls_key(line, "Length", true) ||
               is_pls_key(line, "Version", false) || is_pls_key(line, "NumberOfEntries", false)) {
      continue;
    }
    // Tags, comments and section headers, also where a PLS entry holds one.
    if (line.empty() || line.starts_with('#') || line.starts_with('[')) continue;
    entries.emplace_back(line);
  }
  return entries;
}

}  // namespace solvane
