#pragma once

// The station's civil time. Every function is safe on any thread and for any input.

#include <cctz/civil_time.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace solvane {

using Date = cctz::civil_day;
using DateTime = cctz::civil_second;

/// Replaces the computer's time zone by a named one ("Europe/Berlin"); false when it is unknown.
bool set_local_zone(const std::string& name);

DateTime to_local(UnixMs instant);
inline Date local_date(UnixMs instant) { return Date(to_local(instant)); }

/// Where a local time lies on the time line.
struct LocalMoment {
  /// Read with the UTC offset in force before a clock change: the first of two repeated times,
  /// and 03:30 for a skipped 02:30.
  UnixMs instant;
  /// The clocks jumped over this time.
  bool skipped;
};
LocalMoment from_local(DateTime time);

/// The first instant of a day, which in some zones and years is not midnight.
UnixMs start_of_day(Date day);

/// strftime patterns, with English day and month names whatever the locale.
std::string format_civil(DateTime time, std::string_view pattern);
std::string format_local(UnixMs instant, std::string_view pattern);
std::string format_utc(UnixMs instant, std::string_view pattern);
/// As "%Y-%m-%d".
std::string format_date(Date day);

/// Reads "2026-03-01" and "2026-3-1"; a day that the month does not have is refused.
std::optional<Date> parse_date(std::string_view text);

}  // namespace solvane
