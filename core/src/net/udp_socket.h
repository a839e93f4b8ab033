#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace solvane {

struct Endpoint {
  /// A numeric address.
  std::string ip;
  std::uint16_t port = 0;

  bool operator==(const Endpoint&) const = default;
};

struct Datagram {
  std::string bytes;
  Endpoint from;
};

/// An IPv4 UDP socket. One thread may receive while another sends.
class UdpSocket {
 public:
  /// On every interface; port 0 takes any free one.
  static Result<std::unique_ptr<UdpSocket>> bind(std::uint16_t port);
  virtual ~UdpSocket() = default;

  virtual std::uint16_t local_port() const = 0;
  /// Never waits.
  virtual Result<> send_to(std::string_view bytes, const Endpoint& to) = 0;
  /// The next datagram, whole; nothing when none arrives in time.
  virtual std::optional<Datagram> receive(Duration timeout = {}) = 0;
};

/// The IPv4 address of a host. Looking a name up may take seconds; a numeric address does not.
Result<Endpoint> resolve_ipv4(std::string_view host, std::uint16_t port);

/// This computer's address on the route to `ip`. Nothing is sent.
std::optional<std::string> local_address_towards(std::string_view ip);

/// The address in its canonical text form (RFC 5952 for IPv6) when the text is a numeric IPv4 or
/// IPv6 address.
std::optional<std::string> parse_ip_address(std::string_view text);
/// Loopback, private and link-local addresses.
bool is_local_ip(std::string_view ip);
/// Multicast addresses and the limited broadcast (255.255.255.255): they name no one host.
bool is_group_ip(std::string_view ip);
/// All zeros (0.0.0.0 or ::).
bool is_unspecified_ip(std::string_view ip);

}  // namespace solvane
