#pragma once

#include "app/app_state.h"
#include "base/json_fwd.h"

namespace solvane {

/// The whole state of the studio as the screens draw it: the payload of the "studio" event. It
/// takes the modules' locks, so the caller must hold none.
Json studio_snapshot(AppState& app);

/// Whether pre-listen can be heard: on the headphones, or on a main output that serves as the
/// studio monitor.
bool prelisten_heard(const AppState& app);

}  // namespace solvane
