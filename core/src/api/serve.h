#pragma once

#include <memory>

#include "app/app_state.h"
#include "http/server.h"

namespace solvane {

/// Comes before `app_start`: holding the port is what keeps a second copy of the studio away from
/// the data folder.
Result<std::unique_ptr<http::Listener>> bind_studio_port(http::Runtime& runtime,
                                                         std::uint16_t port);

/// Starts answering on the studio port and on the public port. When the public one cannot be
/// bound, that is logged and the studio goes on without it.
void serve(AppState& app, http::Runtime& runtime, http::Listener& studio_listener);

}  // namespace solvane
