#pragma once

// The session descriptions of a call: one G.711 audio stream at 8 kHz.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/udp_socket.h"

namespace solvane {

inline constexpr std::uint8_t kPayloadPcmu = 0;
inline constexpr std::uint8_t kPayloadPcma = 8;

struct SdpInfo {
  std::uint16_t port = 0;
  /// A numeric address, IPv4 or IPv6.
  std::string addr;
  /// In the peer's order; may be empty.
  std::vector<std::uint8_t> payload_types;
};

/// The text that the studio sends; `unix_seconds` makes the session's id and version.
std::string sdp_build(std::string_view local_ip, std::uint16_t rtp_port,
                      std::span<const std::uint8_t> payload_types, std::int64_t unix_seconds);
/// Nothing without a usable connection address and audio port.
std::optional<SdpInfo> sdp_parse(std::string_view body);
/// The first of the peer's types that is PCMU or PCMA.
std::optional<std::uint8_t> sdp_choose_payload(const SdpInfo& info);

/// Where the peer's media lets audio go.
enum class SdpMedia {
  /// To its address and port.
  usable,
  /// Nowhere for now: an address of all zeros, the old way of putting a call on hold, which only
  /// a new offer inside a call may make.
  held,
  /// Nowhere: the stream refused (port 0), or an address that is no one caller's (multicast, the
  /// limited broadcast).
  unusable,
};
SdpMedia sdp_media(const SdpInfo& info);

}  // namespace solvane
