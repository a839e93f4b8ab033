#pragma once

// Which breaks have gone out. A break is fired once: the tick fires it at its time, or records it
// as missed when the studio comes back too late; a screen may fire it by hand. The ids live in
// `Commercials::fired` and in the "fired" lists of the "ads" document, so that a restart knows
// them.

#include <string_view>

#include "ads/plan.h"

namespace solvane {

struct Logger;
struct Store;

/// The instant of a local time; the earlier of two when the clocks go back, 0 for a time that the
/// clocks skip.
UnixMs ads_break_at_ms(DateTime local);
inline UnixMs ads_break_at_ms(const PlannedBreak& planned) {
  return ads_break_at_ms(planned.local_time());
}

/// Fills the fired set from every list of the document's "fired".
void ads_seed_fired(Commercials& ads, const Json& document);

/// Adds the break's id to its date's list in the document, once, and drops the dates more than
/// three days before today.
void ads_store_fired(Store& store, const PlannedBreak& planned, UnixMs now);
/// The set and the document, unless the set holds the break already: false then, with nothing
/// changed, so that of two callers at once only one goes on to air it.
bool ads_mark_fired(Commercials& ads, Store& store, const PlannedBreak& planned, UnixMs now);
/// Adds the id to the set unless it is there and `again` is false; false then.
bool ads_claim_break(Commercials& ads, std::string_view id, bool again);
bool ads_break_fired(const Commercials& ads, std::string_view id);

/// The stored "lateMinutes": how many whole minutes late a break may still air (0..60, else 10).
std::int64_t ads_late_minutes(const Json& document);

/// A spot item's "ad" value, which the playout copies into its as-run entry.
Json ads_spot_data(const PlannedBreak& planned, const PlannedSpot& spot);

/// The as-run entries of a break that came too late to air, one per spot. A break whose time
/// the clocks skipped is dated now, so that it lands in today's log.
std::vector<Json> ads_missed_entries(const PlannedBreak& planned, UnixMs now);

/// Minutes and two-digit seconds of a length, to the nearest second ("1:05").
std::string ads_minutes_seconds(double seconds);

}  // namespace solvane
