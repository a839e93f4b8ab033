#pragma once

// The phone system's side of the producer's desk: the caller cards of the calls on its lines, the
// contact lookup and one call-log entry per call, all in the "producer" document.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/json_fwd.h"
#include "logger/notifier.h"
#include "phone/phone_state.h"

namespace solvane {

struct Store;

inline constexpr std::size_t kCallLogLimit = 5000;

struct ContactMatch {
  std::string name;
  std::string id;
};
/// The first contact whose "phone", else "phone2", has the same last nine digits; none for a
/// number of fewer than seven.
std::optional<ContactMatch> phone_contact_lookup(const Store& store, std::string_view number);

/// "ph" and eight hex digits of the MD5 of the Call-ID.
std::string phone_card_id(std::string_view call_id);
std::string_view caller_status_of(LineMode mode);

/// Creates or updates the card of the line's call and pushes "callers".
void phone_caller_board(Store& store, const Notifier& notifier, const std::string& label,
                        LineMode mode, ActiveCall& call, UnixMs now);
/// Writes the entry, takes the card off the board and pushes "callers".
void phone_call_log(Store& store, const Notifier& notifier, const std::string& label,
                    const ActiveCall& call, std::string_view status, std::string_view notes,
                    Instant now, UnixMs wall);

/// Appends an entry to the "callLog" of a "producer" document, under the store's lock, and hands
/// back the oldest entries beyond the newest 5000, for `store_append_callarchive` once it is let
/// go.
std::vector<Json> call_log_push(Json& producer, Json entry);
/// The "callers" list as it stands, null when the document has none.
Json producer_list(const Store& store, std::string_view key);

}  // namespace solvane
