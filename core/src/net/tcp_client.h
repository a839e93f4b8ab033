#pragma once

// Short outgoing TCP connections that send a few bytes and hang up. They wait, so run them on a
// thread that may wait.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "net/udp_socket.h"

namespace solvane {

/// The first address that a host name has, of either family. Looking it up may take seconds.
Result<Endpoint> resolve_first(std::string_view host, std::uint16_t port);

/// Connects, writes every byte and closes without reading. Either step that takes longer than
/// its time-out fails.
Result<> tcp_send_once(const Endpoint& to, std::string_view bytes, Duration connect_timeout,
                       Duration write_timeout);

/// Looks `host` up, connects, writes every byte and then reads what the peer answers until it
/// hangs up or `answer_limit` bytes have come, before closing. Each step has `timeout`.
Result<std::string> tcp_ask(std::string_view host, std::uint16_t port, std::string_view bytes,
                            Duration timeout, std::size_t answer_limit);

}  // namespace solvane
