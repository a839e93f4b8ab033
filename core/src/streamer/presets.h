#pragma once

#include "base/json_fwd.h"

namespace solvane {

/// The destinations a user can pick when adding an output, by key: each with its "label", the
/// output "type" it makes and what the destination fixes ("server" of an ingest, "port", "mount",
/// "user"). A new copy each call.
Json output_presets();

}  // namespace solvane
