/*
 * Writes the studio's session description and reads the peer's, then picks a codec and judges
 * whether audio can be sent to the address given. sdp_parse accepts port 0 and an all-zero
 * address, so its result must go through sdp_media before it is used as a destination.
 */
#include "phone/sdp.h"

#include "base/text.h"
#include "fmt/format.h"

namespace solvane {

std::string sdp_build(std::string_view local_ip, std::uint16_t rtp_port,
                      std::span<const std::uint8_t> payload_types, std::int64_t unix_seconds) {
  // Each type brings its own trailing space, so the fixed 101 follows directly: "0 8 101", or just
  // "101" for an empty list.
  std::string types;
  std::string maps;
  for (const std::uint8_t type : payload_types) {
    types += fmt::format("{} ", type);
    maps += fmt::format("a=rtpmap:{} {}/8000\r\n", type, type == kPayloadPcmu ? "PCMU" : "PCMA");
  }
  return fmt::format(
      "v=0\r\no=Solvane {0} {0} IN IP4 {1}\r\ns=Solvane\r\nc=IN IP4 {1}\r\nt=0 0\r\n"
      "m=audio {2} RTP/AVP {3}101\r\n{4}a=rtpmap:101 telephone-event/8000\r\n"
      "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n",
      unix_seconds, local_ip, rtp_port, types, maps);
}

std::optional<SdpInfo> sdp_parse(std::string_view body) {
  std::optional<std::string> addr;
  std::optional<std::uint16_t> port;
  std::vector<std::uint8_t> types;
  for (std::string_view line : split(body, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("c=IN IP4 ")) {
      if (addr && port) continue;
      std::string_view rest = line.substr(9);
      // Cuts a multicast suffix such as "/127" before the address is parsed.
      addr = parse_ip_address(trim(rest.substr(0, rest.find('/'))));
    } else if (line.starts_with("m=audio ")) {
      const auto words = split_words(line.substr(8));
      port = words.empty() ? std::nullopt : parse_integer<std::uint16_t>(words[0]);
      types.clear();
      // Skips the port and the protocol: "5004 RTP/AVP 0 8" gives types 0 and 8. A word that is
      // not an 8-bit number is passed over.
      for (std::size_t i = 2; i < words.size(); ++i) {
        if (const auto type = parse_integer<std::uint8_t>(words[i])) types.push_back(*type);
      }
    }
  }
  if (!addr || !port) return std::nullopt;
  return SdpInfo{*port, *addr, std::move(types)};
}

std::optional<std::uint8_t> sdp_choose_payload(const SdpInfo& info) {
  for (const std::uint8_t type : info.payload_types) {
    if (type == kPayloadPcmu || type == kPayloadPcma) return type;
  }
  return std::nullopt;
}

SdpMedia sdp_media(const SdpInfo& info) {
  // Port 0 is tested first, so a refused stream with an all-zero address is unusable, not held.
  if (info.port == 0 || is_group_ip(info.addr)) return SdpMedia::unusable;
  return is_unspecified_ip(info.addr) ? SdpMedia::held : SdpMedia::usable;
}

}  // namespace solvane
