#pragma once

#include <cstdint>

namespace solvane {

/// Before binding a TCP listener: lets a restarted studio take its port back at once, while no
/// other program can share it. The two systems need opposite options for that.
void prepare_listening_socket(std::intptr_t native_socket);

}  // namespace solvane
