#pragma once

#include "api/method_table.h"

namespace solvane {

/// Runs one request, if the session's role may make it. It may block.
Reply rpc_dispatch(AppState& app, const ComputerSession& session, std::string_view method,
                   const Json& params);

}  // namespace solvane
