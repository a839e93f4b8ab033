#pragma once

// Cuts an encoder's Ogg output into whole pages, so that a listener who joins late can be given
// the stream's header pages and then audio from a page boundary. One thread at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

struct OggPage {
  std::string bytes;
  /// The first page of a logical stream: a new encoder attempt.
  bool begins_stream = false;
  std::uint64_t granule = 0;
};

class OggPageSplitter {
 public:
  /// The pages that `bytes` completes, in order. Bytes that are not a page with a correct
  /// checksum are skipped up to the next capture pattern, as after an encoder that died
  /// half-way through a page.
  std::vector<OggPage> feed(std::string_view bytes);
  /// The encoder is gone: the page it left incomplete is dropped.
  void drop_pending() { pending_.clear(); }

 private:
  std::string pending_;
};

/// Ogg's checksum of a page whose checksum field is zero.
std::uint32_t ogg_crc(std::string_view bytes);

}  // namespace solvane
