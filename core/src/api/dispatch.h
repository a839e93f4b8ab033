#pragma once

#include "api/method_table.h"

namespace solvane {

/// The longest text, in bytes, that a request may carry as a value or a key: far above any real
/// one, of which paths and notes are the longest at a few kilobytes. A request with a longer one is
/// refused, "Too large to store", before its method runs.
inline constexpr std::size_t kLongestRequestText = 64 * 1024;

/// The length of a text among the parameters that is longer than that.
std::optional<std::size_t> overlong_request_text(const Json& params);

/// Runs one request, if the session's role may make it. It may block.
Reply rpc_dispatch(AppState& app, const ComputerSession& session, std::string_view method,
                   const Json& params);

}  // namespace solvane
