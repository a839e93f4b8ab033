#pragma once

// Replies and reports made for one computer alone that can be large (a range of the schedule, a
// day of a log, the commercials reports): each takes its room before it is built, from an estimate
// that is cheap and not below what building it holds, and one computer builds a bounded number at
// once while its other reports wait their turn.

#include <cstddef>
#include <functional>
#include <string>

#include "api/method_table.h"
#include "base/built_once.h"
#include "http/blocking_pool.h"
#include "http/message.h"

namespace solvane {

/// Reports that one computer has built at once over HTTP; the rest wait their turn.
inline constexpr std::size_t kReportsBuiltAtOnce = 2;
/// Reports of one computer that wait for their turn: above the hundred that a screen asks for at
/// once (a day of the as-run log each), and so that the last of them, a certificate of 400 days
/// among them, is answered within two minutes. One more is refused, to be asked again.
inline constexpr std::size_t kMostReportsWaiting = 128;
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

/// The answers that are a document's records as they stand ("ads:get", "callers:list",
/// "contacts:list", "producer:messages"): made once for each version of the document, with their
/// room taken first in the studio's output budget, and shared by every request while one holds
/// them. One that finds it being made for another is told nothing and goes on through `again`;
/// without `again` it waits for it. Null when there is no room.
std::optional<http::SharedBytes> ads_answer(AppState& app, const BuiltOnce::Again& again);
std::optional<http::SharedBytes> callers_answer(AppState& app, const BuiltOnce::Again& again);
std::optional<http::SharedBytes> contacts_answer(AppState& app, const BuiltOnce::Again& again);
std::optional<http::SharedBytes> messages_answer(AppState& app, const BuiltOnce::Again& again);

/// The reply of a method whose answer is shared (`ads_answer` and the others), for a caller that
/// may wait for it to be made.
Reply shared_reply(std::optional<http::SharedBytes> (*answer)(AppState&, const BuiltOnce::Again&),
                   AppState& app);

/// An HTTP report for the session that asks, built on `pool` in its computer's turn: at most
/// `kReportsBuiltAtOnce` of a computer's at once, the others waiting in the order asked without a
/// thread, at most `kMostReportsWaiting` of them; a report whose peer hangs up before its turn is
/// never built. Room for `estimate` bytes is taken when its turn comes, before it is built, as
/// `built_reply` does, and the report is counted at its real size until the computer has read it.
/// 401 without a session; 503 with Retry-After when the computer has as many waiting, or no room.
/// The answer is deferred: the request's own values must be copied into the functions.
http::Response built_report(AppState& app, http::BlockingPool& pool, const http::Request& request,
                            std::size_t estimate, std::function<std::string()> make,
                            std::function<http::Response(http::SharedBytes)> respond);

http::Response built_report(AppState& app, http::BlockingPool& pool, const http::Request& request,
                            http::BuildRoom room, std::function<void(http::CountedText&)> write,
                            std::function<http::Response(http::SharedBytes)> respond);

}  // namespace solvane
