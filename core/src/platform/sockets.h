#pragma once

#include <cstdint>

namespace solvane {

/// Makes the system's sockets usable before the first one is made: Windows asks for it, POSIX
/// does not. `prepare_for_broadcast` calls it; calling it again is harmless.
void start_sockets();

/// Before binding a TCP listener: lets a restarted studio take its port back at once, while no
/// other program can share it. The two systems need opposite options for that.
void prepare_listening_socket(std::intptr_t native_socket);

}  // namespace solvane
