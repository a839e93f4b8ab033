#include "platform/sockets.h"

#include <sys/socket.h>

namespace solvane {

void start_sockets() {}

void prepare_listening_socket(std::intptr_t native_socket) {
  const int on = 1;
  ::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

}  // namespace solvane
