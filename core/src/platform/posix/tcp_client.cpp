/*
 * Resolves a host, connects to the first of its addresses that accepts, and then exchanges bytes
 * with blocking calls. The object owns one descriptor, with -1 standing for none, and closes it
 * when destroyed. Errors come back as failures that carry the system's or the resolver's message.
 */
#include "platform/tcp_client.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/posix/system_call.h"

namespace solvane {
namespace {

timeval to_timeval(Duration duration) {
  // 2.5 s is 2'500'000 µs, so tv_sec is 2 and tv_usec 500'000. A result of zero means no time
  // limit to the socket options.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  return {.tv_sec = static_cast<time_t>(micros / 1'000'000),
          .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
}

}  // namespace

Result<TcpClient> TcpClient::connect(std::string_view host, std::uint16_t port,
                                     Duration io_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  const std::string service = std::to_string(port);
  if (const int failed = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
      failed != 0) {
    return Failure(::gai_strerror(failed));
  }
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  // Returned as it stands only if the list is empty; otherwise each failed address overwrites it
  // and the last error is reported.
  Failure last = fail("{} has no address", host);
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const int fd =
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      last = system_failure();
      continue;
    }
    // Owns the descriptor from here on, so every `continue` and early return below closes it.
    TcpClient client(fd);
    if (uninterrupted([&] { return ::connect(fd, address->ai_addr, address->ai_addrlen); }) != 0) {
      last = system_failure();
      continue;
    }
    const timeval limit = to_timeval(io_timeout);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      return system_failure();
    }
    return client;
  }
  return last;
}

TcpClient::TcpClient(TcpClient&& other) noexcept : socket_(std::exchange(other.socket_, -1)) {}

TcpClient& TcpClient::operator=(TcpClient&& other) noexcept {
  // The socket held so far passes to `other` and is closed when that is destroyed.
  std::swap(socket_, other.socket_);
  return *this;
}

TcpClient::~TcpClient() {
  if (socket_ >= 0) ::close(static_cast<int>(socket_));
}

Result<> TcpClient::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // The system may take only part: if 600 of 1000 bytes go, the loop sends the other 400.
    // MSG_NOSIGNAL makes a closed connection an EPIPE failure instead of a SIGPIPE.
    const ssize_t sent = uninterrupted([&] {
      return ::send(static_cast<int>(socket_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    });
    if (sent < 0) return system_failure();
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::size_t> TcpClient::receive(std::span<char> buffer) {
  const ssize_t received = uninterrupted(
      [&] { return ::recv(static_cast<int>(socket_), buffer.data(), buffer.size(), 0); });
  // An expired time limit arrives here as a failure, distinct from the 0 of a closed connection.
  if (received < 0) return system_failure();
  return static_cast<std::size_t>(received);
}

}  // namespace solvane
