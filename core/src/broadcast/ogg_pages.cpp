/*
 * Finds whole Ogg pages in a byte stream that arrives in arbitrary pieces. Input gathers in a
 * pending buffer, where a page is accepted once its capture pattern, its full length and its
 * checksum all agree; what may still become a page waits for the next call. The checksum table is
 * computed at compile time.
 */
#include "broadcast/ogg_pages.h"

#include <algorithm>
#include <array>
#include <optional>

namespace solvane {
namespace {

constexpr std::string_view kCapture = "OggS";
constexpr std::size_t kHeaderBytes = 27;
constexpr std::size_t kSegmentCountAt = 26;
constexpr std::size_t kFlagsAt = 5;
constexpr std::size_t kGranuleAt = 6;
constexpr std::size_t kChecksumAt = 22;
constexpr std::uint8_t kBeginsStream = 0x02;
constexpr std::uint32_t kPolynomial = 0x04C11DB7;

// Each entry is the effect of one leading byte on the checksum, highest bit first. For 1, seven
// shifts bring the bit to the top and the eighth drops it and applies the polynomial, so entry 1
// is 0x04C11DB7.
constexpr std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t value = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      value = (value & 0x80000000U) ? (value << 1) ^ kPolynomial : value << 1;
    }
    table[i] = value;
  }
  return table;
}
constexpr auto kCrcTable = crc_table();

std::uint64_t read_le(std::string_view bytes, std::size_t at, int count) {
  std::uint64_t value = 0;
  // Starts at the last byte, the most significant one: bytes 01 02 give 0x0201, or 513.
  for (int i = count - 1; i >= 0; --i) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

/// Whether the page at the front checks; nothing until enough bytes are there to tell.
std::optional<std::size_t> page_length(std::string_view bytes) {
  if (bytes.size() < kHeaderBytes) return std::nullopt;
  const std::size_t segments = static_cast<std::uint8_t>(bytes[kSegmentCountAt]);
  if (bytes.size() < kHeaderBytes + segments) return std::nullopt;
  // The segment table lists the sizes that make up the body. Two segments of 255 and 10 bytes give
  // 27 + 2 + 265 = 294. The checksum is not looked at here.
  std::size_t length = kHeaderBytes + segments;
  for (std::size_t i = 0; i < segments; ++i) {
    length += static_cast<std::uint8_t>(bytes[kHeaderBytes + i]);
  }
  if (bytes.size() < length) return std::nullopt;
  return length;
}

bool checks(std::string_view page) {
  std::string copy(page);
  // The checksum was computed with its own field zeroed, so the copy must be too.
  copy.replace(kChecksumAt, 4, 4, '\0');
  return ogg_crc(copy) == read_le(page, kChecksumAt, 4);
}

}  // namespace

std::uint32_t ogg_crc(std::string_view bytes) {
  std::uint32_t crc = 0;
  for (const char c : bytes) {
    crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ static_cast<std::uint8_t>(c)) & 0xFF];
  }
  return crc;
}

std::vector<OggPage> OggPageSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::vector<OggPage> pages;
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = pending_.find(kCapture, at);
    if (found == std::string::npos) {
      // A capture pattern may begin in the last three bytes.
      at = pending_.size() - std::min(pending_.size(), kCapture.size() - 1);
      break;
    }
    at = found;
    const std::string_view rest = std::string_view(pending_).substr(at);
    const auto length = page_length(rest);
    // `at` stays on the capture pattern, so the incomplete page is kept and tried again with more
    // bytes.
    if (!length) break;
    const std::string_view page = rest.substr(0, *length);
    if (!checks(page)) {
      // Moves on by one byte, not by the page's length: that length may itself be damaged, and a
      // good page may begin within it.
      at += 1;
      continue;
    }
    pages.push_back(
        {.bytes = std::string(page),
         .begins_stream = (static_cast<std::uint8_t>(page[kFlagsAt]) & kBeginsStream) != 0,
         .granule = read_le(page, kGranuleAt, 8)});
    at += *length;
  }
  // `rest` and `page` are views into `pending_`, so it is cut only after the loop, when the pages
  // have their own copies.
  pending_.erase(0, at);
  return pages;
}

}  // namespace solvane
