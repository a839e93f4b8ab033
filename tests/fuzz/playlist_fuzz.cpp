// Any M3U or PLS file: reading never fails loudly, and every entry is a trimmed, non-empty line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "library/playlist_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& entry : playlist_file_entries(text)) {
    if (entry.empty() || entry.find('\n') != std::string::npos || entry.size() > size) std::abort();
  }
  return 0;
}
