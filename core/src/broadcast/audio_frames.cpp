#include "broadcast/audio_frames.h"

#include <array>
#include <cstdint>
#include <optional>

namespace solvane {
namespace {

/// Longer than any MPEG audio frame, ADTS frame or tag an encoder writes.
constexpr std::size_t kMostPending = 64 << 10;
constexpr std::size_t kTagHeaderBytes = 10;

std::uint8_t byte_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

/// kbit/s by [MPEG-1][layer I, II, III] and bit rate index; MPEG-2 and 2.5 share the second row.
constexpr std::array<std::array<std::array<std::uint16_t, 15>, 3>, 2> kBitrates = {{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};
constexpr std::array<std::uint32_t, 3> kSampleRates = {44100, 48000, 32000};

/// The length of the MPEG audio frame whose header is at the front; none when it is no header.
std::optional<std::size_t> mpeg_frame_length(std::string_view bytes) {
  if (byte_at(bytes, 0) != 0xFF || (byte_at(bytes, 1) & 0xE0) != 0xE0) return std::nullopt;
  const int version = (byte_at(bytes, 1) >> 3) & 0x03;  // 0: 2.5, 2: 2, 3: 1
  const int layer = (byte_at(bytes, 1) >> 1) & 0x03;    // 3: I, 2: II, 1: III
  const int rate_index = byte_at(bytes, 2) >> 4;
  const int sample_index = (byte_at(bytes, 2) >> 2) & 0x03;
  if (version == 1 || layer == 0 || rate_index == 0 || rate_index == 15 || sample_index == 3) {
    return std::nullopt;
  }
  const bool mpeg1 = version == 3;
  const std::uint32_t bitrate = 1000U *
                                kBitrates[mpeg1 ? 0 : 1][static_cast<std::size_t>(3 - layer)]
                                         [static_cast<std::size_t>(rate_index)];
  const std::uint32_t sample_rate =
      kSampleRates[static_cast<std::size_t>(sample_index)] >> (mpeg1          ? 0
                                                               : version == 2 ? 1
                                                                              : 2);
  const std::uint32_t padding = (byte_at(bytes, 2) >> 1) & 0x01;
  if (layer == 3) return (12 * bitrate / sample_rate + padding) * 4;
  const std::uint32_t per_slot = layer == 1 && !mpeg1 ? 72 : 144;
  return per_slot * bitrate / sample_rate + padding;
}

std::optional<std::size_t> adts_frame_length(std::string_view bytes) {
  if (byte_at(bytes, 0) != 0xFF || (byte_at(bytes, 1) & 0xF6) != 0xF0) return std::nullopt;
  const std::size_t length =
      ((byte_at(bytes, 3) & 0x03U) << 11) | (byte_at(bytes, 4) << 3) | (byte_at(bytes, 5) >> 5);
  if (length < 7) return std::nullopt;
  return length;
}

/// An ID3v2 tag: its header and body, and its footer when it says it has one.
std::optional<std::size_t> tag_length(std::string_view bytes) {
  if (!bytes.starts_with("ID3")) return std::nullopt;
  std::size_t size = 0;
  for (std::size_t i = 6; i < kTagHeaderBytes; ++i) {
    if (byte_at(bytes, i) & 0x80) return std::nullopt;
    size = (size << 7) | byte_at(bytes, i);
  }
  const bool footer = (byte_at(bytes, 5) & 0x10) != 0;
  return kTagHeaderBytes + size + (footer ? kTagHeaderBytes : 0);
}

/// Whether the few bytes at the end may be the start of a frame or a tag, still incomplete.
bool may_begin_frame(std::string_view rest) {
  return byte_at(rest, 0) == 0xFF || std::string_view("ID3").starts_with(rest.substr(0, 3));
}

}  // namespace

std::string AudioFrameSplitter::feed(std::string_view bytes) {
  pending_.append(bytes);
  std::size_t at = 0;
  while (at < pending_.size()) {
    const std::string_view rest = std::string_view(pending_).substr(at);
    std::optional<std::size_t> length;
    if (rest.size() >= kTagHeaderBytes) {
      length = tag_length(rest);
      if (!length) length = kind_ == Kind::mpeg ? mpeg_frame_length(rest) : adts_frame_length(rest);
      if (length && *length > rest.size()) break;
    } else if (may_begin_frame(rest)) {
      break;
    }
    // Not the start of a frame: the byte goes on as it came, and the next may begin one.
    at += length.value_or(1);
  }
  if (pending_.size() - at > kMostPending) at = pending_.size();
  std::string whole = pending_.substr(0, at);
  pending_.erase(0, at);
  return whole;
}

}  // namespace solvane
