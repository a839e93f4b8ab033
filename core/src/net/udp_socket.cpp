/*
 * Implements a UDP socket on a non-blocking Asio socket, along with helpers that resolve and
 * classify addresses given as text. The factory hands a socket out only once it has been opened
 * and bound. A receive first takes a datagram that is already there, then runs the private
 * io_context until the socket is readable or time is up, and tries once more. Sending calls the
 * socket directly and never runs that context.
 */
#include "net/udp_socket.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

namespace solvane {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using boost::system::error_code;

class AsioUdpSocket final : public UdpSocket {
 public:
  error_code open(std::uint16_t port) {
    error_code error;
    socket_.open(udp::v4(), error);
    if (!error) socket_.bind({udp::v4(), port}, error);
    // Reading relies on this mode: with nothing waiting, receive_from returns an error at once,
    // which take_waiting turns into an empty result.
    if (!error) socket_.non_blocking(true, error);
    if (!error) port_ = socket_.local_endpoint(error).port();
    // The first asynchronous operation changes the socket's state: get it done before two threads
    // share the socket.
    if (!error) wait_until_readable({});
    return error;
  }

  std::uint16_t local_port() const override { return port_; }

  Result<> send_to(std::string_view bytes, const Endpoint& to) override {
    error_code error;
    const auto address = asio::ip::make_address_v4(to.ip, error);
    if (!error) socket_.send_to(asio::buffer(bytes), {address, to.port}, 0, error);
    if (error) return Failure(error.message());
    return {};
  }

  std::optional<Datagram> receive(Duration timeout) override {
    if (auto datagram = take_waiting(); datagram || timeout <= Duration{}) return datagram;
    wait_until_readable(timeout);
    return take_waiting();
  }

 private:
  // Each call overwrites buffer_, so the bytes are copied into the datagram. One thread at a time
  // may therefore receive.
  std::optional<Datagram> take_waiting() {
    error_code error;
    udp::endpoint from;
    const std::size_t size = socket_.receive_from(asio::buffer(buffer_), from, 0, error);
    if (error) return std::nullopt;
    return Datagram{{buffer_.data(), size}, {from.address().to_string(), from.port()}};
  }

  /// A wait that times out stays pending and serves the next call.
  void wait_until_readable(Duration timeout) {
    // The flag is true while a wait is outstanding, and the handler clears it. If a call of 20 ms
    // times out, the next one finds the flag set and only runs the context; without it, every
    // time-out would add another pending wait.
    if (!std::exchange(waiting_, true)) {
      socket_.async_wait(udp::socket::wait_read, [this](error_code) { waiting_ = false; });
    }
    context_.restart();
    context_.run_for(timeout);
  }

  asio::io_context context_;
  udp::socket socket_{context_};
  std::uint16_t port_ = 0;
  bool waiting_ = false;
  /// As large as UDP allows, so that no datagram is ever cut.
  std::array<char, 65536> buffer_;
};

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::bind(std::uint16_t port) {
  auto socket = std::make_unique<AsioUdpSocket>();
  if (const error_code error = socket->open(port)) return Failure(error.message());
  return socket;
}

Result<Endpoint> resolve_ipv4(std::string_view host, std::uint16_t port) {
  error_code error;
  const auto numeric = asio::ip::make_address_v4(host, error);
  if (!error) return Endpoint{numeric.to_string(), port};
  asio::io_context context;
  // The protocol argument restricts the answers to IPv4, the only family that the socket above can
  // send to.
  const auto found = udp::resolver(context).resolve(udp::v4(), host, "", error);
  if (error) return Failure(error.message());
  return Endpoint{found.begin()->endpoint().address().to_string(), port};
}

std::optional<std::string> local_address_towards(std::string_view ip) {
  constexpr std::uint16_t kAnyServicePort = 80;
  asio::io_context context;
  udp::socket socket(context);
  error_code error;
  const auto address = asio::ip::make_address_v4(ip, error);
  // Connecting a UDP socket makes the system choose a route and a local address, which is then
  // read back.
  if (!error) socket.connect({address, kAnyServicePort}, error);
  if (error) return std::nullopt;
  const udp::endpoint local = socket.local_endpoint(error);
  if (error) return std::nullopt;
  return local.address().to_string();
}

std::optional<std::string> parse_ip_address(std::string_view text) {
  error_code error;
  const auto address = asio::ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return address.to_string();
}

bool is_local_ip(std::string_view ip) {
  error_code error;
  const auto address = asio::ip::make_address(std::string(ip), error);
  if (error) return false;
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    // The mask 0xF0 covers 172.16 to 172.31: 20 & 0xF0 is 16 and matches, while 32 & 0xF0 is 32
    // and does not.
    return bytes[0] == 10 || bytes[0] == 127 || (bytes[0] == 169 && bytes[1] == 254) ||
           (bytes[0] == 172 && (bytes[1] & 0xF0) == 16) || (bytes[0] == 192 && bytes[1] == 168);
  }
  const auto bytes = address.to_v6().to_bytes();
  // The masks test for fc00::/7 and fe80::/10. A first byte of 0xFD becomes 0xFC and matches;
  // after 0xFE, second bytes from 0x80 to 0xBF match.
  return address.is_loopback() || (bytes[0] & 0xFE) == 0xFC ||
         (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80);
}

bool is_group_ip(std::string_view ip) {
  error_code error;
  const auto address = asio::ip::make_address(std::string(ip), error);
  if (error) return false;
  // The broadcast address lies outside the multicast range, so it needs a test of its own.
  return address.is_multicast() ||
         (address.is_v4() && address.to_v4() == asio::ip::address_v4::broadcast());
}

bool is_unspecified_ip(std::string_view ip) {
  error_code error;
  const auto address = asio::ip::make_address(std::string(ip), error);
  return !error && address.is_unspecified();
}

}  // namespace solvane
