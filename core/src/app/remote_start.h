#pragma once

// The contributor lines of the studio: made at start-up, switched by the screens, the schedule and
// recovery, and ended at shutdown.

#include <string_view>

#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

struct AppState;

void remote_create(AppState& app);
/// The stored lines marked "autoStart", in their order; failures are left to their status.
void remote_start_auto(AppState& app);
/// Starts or stops `line` with the FFmpeg found, holding its lock so that starts do not overlap.
Result<> remote_switch(AppState& app, const Json& line, bool on);
void remote_shutdown(AppState& app);

}  // namespace solvane
