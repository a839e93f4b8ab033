#pragma once

// RTP packets of G.711 audio, and the codecs. Pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace solvane {

inline constexpr std::size_t kRtpBlock = 160;  ///< samples of 20 ms at 8 kHz
inline constexpr std::size_t kRtpHeader = 12;

std::int16_t ulaw_decode(std::uint8_t byte);
std::int16_t alaw_decode(std::uint8_t byte);
std::uint8_t ulaw_encode(std::int16_t sample);
std::uint8_t alaw_encode(std::int16_t sample);
/// Limited to -1..1, times 32767, truncated toward zero.
std::int16_t to_pcm16(float sample);

/// A received datagram that holds version-2 RTP.
bool rtp_is_version2(std::string_view datagram);
/// The G.711 payload of an RTP datagram and its type (0 or 8); nothing for an empty payload,
/// bad padding or another type.
struct RtpPayload {
  std::string_view bytes;
  std::uint8_t type;
};
std::optional<RtpPayload> rtp_payload(std::string_view datagram);

struct RtpSender {
  std::uint32_t ssrc;
  std::uint32_t timestamp;
  std::uint16_t seq;
  std::uint8_t type;
};
/// 172 bytes: the header and 160 encoded samples.
std::string rtp_packet(const RtpSender& sender, std::span<const float, kRtpBlock> samples);

}  // namespace solvane
