#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace solvane {

/// Makes the system's sockets usable before the first one is made: Windows asks for it, POSIX
/// does not. `prepare_for_broadcast` calls it; calling it again is harmless.
void start_sockets();

/// Before binding a TCP listener: lets a restarted studio take its port back at once, while no
/// other program can share it. The two systems need opposite options for that.
void prepare_listening_socket(std::intptr_t native_socket);

/// The bytes written to a connected TCP socket that the system still holds because its peer has
/// not acknowledged them: what was written is not yet what the peer took. Nothing where the
/// system does not tell (Windows, for now). Never waits.
std::optional<std::size_t> socket_unacknowledged_bytes(std::intptr_t native_socket);

}  // namespace solvane
