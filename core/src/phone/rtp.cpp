/*
 * Converts G.711 bytes to 16-bit samples and back, and takes apart and builds the RTP datagrams
 * that carry them. Outgoing floats go through to_pcm16 and an encoder inside rtp_packet. Nothing
 * is kept between calls, so the caller advances the sequence number and timestamp, and a returned
 * payload is a view that lives only as long as the datagram's bytes.
 */
#include "phone/rtp.h"

#include <algorithm>
#include <cmath>

namespace solvane {
namespace {

constexpr int kUlawBias = 132;
constexpr int kUlawClip = 32635;
constexpr std::uint8_t kExtensionBit = 0x10;
constexpr std::uint8_t kPaddingBit = 0x20;

}  // namespace

// The byte travels inverted. 0x80 becomes 0x7F, exponent 7 and mantissa 15, so (120 + 132) * 128 -
// 132 = 32124.
std::int16_t ulaw_decode(std::uint8_t byte) {
  byte = ~byte;
  const int exponent = (byte >> 4) & 0x07;
  const int mantissa = byte & 0x0F;
  const int magnitude = (((mantissa << 3) + kUlawBias) << exponent) - kUlawBias;
  return static_cast<std::int16_t>((byte & 0x80) ? -magnitude : magnitude);
}

std::int16_t alaw_decode(std::uint8_t byte) {
  byte ^= 0x55;
  const int exponent = (byte >> 4) & 0x07;
  int magnitude = (byte & 0x0F) << 4;
  if (exponent == 0) {
    magnitude += 8;
  } else {
    magnitude = (magnitude + 0x108) << (exponent - 1);
  }
  return static_cast<std::int16_t>((byte & 0x80) ? magnitude : -magnitude);
}

std::uint8_t ulaw_encode(std::int16_t sample) {
  int value = sample;
  const int sign = value < 0 ? 0x80 : 0;
  if (value < 0) value = -value;
  // Clipping before the bias keeps the sum within 15 bits, where the search below starts. For 1000
  // the sum is 1132, exponent 3 and mantissa 1, sent as 0xCE and decoded as 988.
  value = std::min(value, kUlawClip) + kUlawBias;
  int exponent = 7;
  for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (value >> (exponent + 3)) & 0x0F;
  return static_cast<std::uint8_t>(~(sign | (exponent << 4) | mantissa));
}

std::uint8_t alaw_encode(std::int16_t sample) {
  static constexpr int kSegmentEnds[] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
  int value = sample >> 3;  // A-law works on 13 bits
  int mask = 0xD5;
  if (value < 0) {
    mask = 0x55;
    // Maps -1 to 0 and -4096 to 4095, so negative values fit the same segments as positive ones.
    value = -value - 1;
  }
  int segment = 0;
  while (segment < 8 && value > kSegmentEnds[segment]) ++segment;
  if (segment == 8) return static_cast<std::uint8_t>(0x7F ^ mask);
  const int mantissa = (segment < 2 ? value >> 1 : value >> segment) & 0x0F;
  return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ mask);
}

std::int16_t to_pcm16(float sample) {
  // Must come first: clamp lets NaN through, and casting that to an integer is undefined.
  if (!std::isfinite(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0F, 1.0F) * 32767.0F;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0F, 32767.0F));
}

bool rtp_is_version2(std::string_view datagram) {
  return datagram.size() >= kRtpHeader && (static_cast<std::uint8_t>(datagram[0]) & 0xC0) == 0x80;
}

std::optional<RtpPayload> rtp_payload(std::string_view datagram) {
  if (!rtp_is_version2(datagram)) return std::nullopt;
  const auto first = static_cast<std::uint8_t>(datagram[0]);
  const std::size_t csrc = 4 * static_cast<std::size_t>(first & 0x0F);
  std::size_t offset = kRtpHeader + csrc;
  std::size_t length = datagram.size();
  if ((first & kExtensionBit) != 0 && length >= 16 + csrc) {
    const std::size_t words = (static_cast<std::uint8_t>(datagram[14 + csrc]) << 8) |
                              static_cast<std::uint8_t>(datagram[15 + csrc]);
    // The extension's length counts 32-bit words after its own 4 bytes: 2 words and no CSRC put
    // the audio at 24. A length past the datagram's end is caught by the offset check below.
    offset = 16 + csrc + 4 * words;
  }
  if ((first & kPaddingBit) != 0 && offset < length) {
    const std::size_t padding = static_cast<std::uint8_t>(datagram[length - 1]);
    // Checked before the subtraction, which would otherwise wrap the unsigned length.
    if (padding > length - offset) return std::nullopt;
    length -= padding;
  }
  if (offset >= length) return std::nullopt;
  const auto type = static_cast<std::uint8_t>(datagram[1] & 0x7F);
  if (type != 0 && type != 8) return std::nullopt;
  return RtpPayload{datagram.substr(offset, length - offset), type};
}

std::string rtp_packet(const RtpSender& sender, std::span<const float, kRtpBlock> samples) {
  std::string packet(kRtpHeader + kRtpBlock, '\0');
  // Writes the highest byte first, as RTP requires: 0x1234 becomes 0x12, 0x34.
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      packet[at + i] = static_cast<char>((value >> (8 * (bytes - 1 - i))) & 0xFF);
    }
  };
  packet[0] = static_cast<char>(0x80);
  packet[1] = static_cast<char>(sender.type);
  put(2, sender.seq, 2);
  put(4, sender.timestamp, 4);
  put(8, sender.ssrc, 4);
  for (std::size_t i = 0; i < kRtpBlock; ++i) {
    const std::int16_t pcm = to_pcm16(samples[i]);
    packet[kRtpHeader + i] =
        static_cast<char>(sender.type == 0 ? ulaw_encode(pcm) : alaw_encode(pcm));
  }
  return packet;
}

}  // namespace solvane
