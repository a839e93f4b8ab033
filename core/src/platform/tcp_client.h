#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"

namespace solvane {

/// A blocking TCP connection for a short exchange with a server: one thread, no runtime.
class TcpClient {
 public:
  /// Tries each address of the name in turn, with the system's own connect time-out, then bounds
  /// every later send and receive by `io_timeout`.
  static Result<TcpClient> connect(std::string_view host, std::uint16_t port, Duration io_timeout);

  TcpClient(TcpClient&& other) noexcept;
  TcpClient& operator=(TcpClient&& other) noexcept;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;
  ~TcpClient();

  Result<> send_all(std::string_view bytes);
  /// At least one byte; 0 means that the server closed the connection.
  Result<std::size_t> receive(std::span<char> buffer);

 private:
  explicit TcpClient(std::intptr_t socket) : socket_(socket) {}
  std::intptr_t socket_ = -1;
};

}  // namespace solvane
