#pragma once

#include <thread>

#include "app/app_state.h"

namespace solvane {

/// Starts the "automation" thread, whose 20 ms tick drives playout and every periodic duty.
[[nodiscard]] std::jthread start_tick(AppState& app);

}  // namespace solvane
