#include "platform/sockets.h"

// Before windows.h, which would bring the first version of the sockets' header.
#include <winsock2.h>

#include <mutex>

namespace solvane {

void start_sockets() {
  static std::once_flag started;
  // Never cleaned up: sockets are used until the process ends.
  std::call_once(started, [] {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// On Windows SO_REUSEADDR would let another program bind the same port and take connections
// away; a port whose last connections wait to close can be bound again without it.
void prepare_listening_socket(std::intptr_t native_socket) {
  const BOOL on = TRUE;
  ::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&on), sizeof on);
}

// Not asked of Windows yet: its callers count what the system took instead.
std::optional<std::size_t> socket_unacknowledged_bytes(std::intptr_t) { return std::nullopt; }

}  // namespace solvane
