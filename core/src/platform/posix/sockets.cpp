/*
 * Linux socket calls on a descriptor that the caller keeps owning; neither function closes it.
 */
#include "platform/sockets.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace solvane {

void start_sockets() {}

void prepare_listening_socket(std::intptr_t native_socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

std::optional<std::size_t> socket_unacknowledged_bytes(std::intptr_t native_socket) {
  // SIOCOUTQ writes an int, so a negative count is refused before the cast could turn it huge.
  int queued = 0;
  if (::ioctl(static_cast<int>(native_socket), SIOCOUTQ, &queued) != 0 || queued < 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(queued);
}

}  // namespace solvane
