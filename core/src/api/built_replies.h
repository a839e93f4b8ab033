#pragma once

// Replies and reports made for one computer alone that can be large (a range of the schedule, a
// day of a log, the commercials reports): each takes its room before it is built, from an estimate
// that is cheap and not below what building it holds, and one computer builds a bounded number at
// once.

#include <cstddef>
#include <functional>
#include <string>

#include "api/method_table.h"
#include "http/message.h"
#include "http/shares.h"

namespace solvane {

/// What one computer's large replies and reports hold, while they are built and until it has read
/// them (`http::kOneComputer`), within the paired computers' share and the studio's output budget.
inline constexpr std::size_t kMostBuiltBytesPerComputer = http::kOneComputer.bytes;
/// Reports that one computer has built at once over HTTP, far above what its people download at
/// a time; one more is refused, to be asked again.
inline constexpr std::size_t kMostReportsAtOnce = 2;
/// What one row of a report holds while it is built as a tree of values, with its text: some ten
/// members of a few dozen bytes each.
inline constexpr std::size_t kBytesPerBuiltRow = 2048;
/// How long a refused report asks its computer to wait, in seconds.
inline constexpr std::string_view kRetryReportAfter = "5";

/// A reply of the JSON text that `make` gives, built with room for `estimate` bytes taken first in
/// the studio's output budget and in its computer's share; the share holds it at its real size
/// until the screen has read it. The refusal to ask again when there is no room, and nothing made.
Reply built_reply(Call& call, std::size_t estimate, const std::function<std::string()>& make);

/// The same as `built_reply` for a text whose size is not known before it is made: `write`
/// appends it to the counted text, which stops taking more once there is no room.
Reply built_reply(Call& call, http::BuildRoom room,
                  const std::function<void(http::CountedText&)>& write);

/// Room in what the computer's replies hold until its screens have read them, for a reply that is
/// small enough to be made before it is counted.
http::HeldBytes reply_room(AppState& app, const ComputerSession& session);

/// An HTTP report for the session that asks: at most `kMostReportsAtOnce` of its computer at once,
/// built with room for `estimate` bytes taken first, as `built_reply` does, and counted at its real
/// size until the computer has read it. 503 with Retry-After when it has as many in flight, or no
/// room.
http::Response built_report(AppState& app, const http::Request& request, std::size_t estimate,
                            const std::function<std::string()>& make,
                            const std::function<http::Response(http::SharedBytes)>& respond);

http::Response built_report(AppState& app, const http::Request& request, http::BuildRoom room,
                            const std::function<void(http::CountedText&)>& write,
                            const std::function<http::Response(http::SharedBytes)>& respond);

}  // namespace solvane
