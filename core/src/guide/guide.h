#pragma once

// The programme guide, built from the schedule: one Monday-to-Sunday week in local station time,
// as JSON, as a self-contained HTML page and as an iCalendar feed. Each is a rule of the events
// and an instant; requests pass the events of a published schedule (`Scheduler::snapshot`) and
// get what is built from them through `GuideDocuments` (guide_documents.h), built once and shared.

#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "scheduler/schedule.h"

namespace solvane {

/// Week offsets beyond this count as the current week: far past any useful guide, and still
/// inside the calendar.
inline constexpr std::int64_t kFarthestGuideWeek = 50'000;

/// {"weekOf": Monday's date, "days": seven {"day", "date", "items"}}, Monday first. Only events
/// shown in the guide appear. `offset` counts weeks from the week of `now`.
Json guide_week(const std::vector<Event>& events, std::int64_t offset, UnixMs now);
/// The Monday of the week that `guide_week` shows for `offset` and `now`.
Date guide_week_monday(std::int64_t offset, UnixMs now);

/// The guide items of one local date among a week's occurrences, in their order.
Json guide_day_items(const std::vector<ScheduleOccurrence>& occurrences, const Date& date);

struct GuidePage {
  std::string station_name;
  std::string tagline;
  /// Opens the browser's print dialogue once loaded.
  bool print = false;
  /// Without header, footer text and background, for another site's page.
  bool embed = false;
};

/// The whole page for a `guide_week` value; any missing or mistyped text in it reads as empty.
std::string guide_html(const Json& week, const GuidePage& page);

/// The feed of the occurrences from a day before `now` to 28 days after it.
std::string guide_ics(const std::vector<Event>& events, std::string_view station_name, UnixMs now);

/// A TEXT value of iCalendar: line breaks become blanks, then "\", "," and ";" are escaped.
std::string ics_escape_text(std::string_view text);
/// "%Y%m%dT%H%M%SZ" in UTC; empty for an instant beyond the calendar.
std::string ics_utc_stamp(UnixMs instant);

/// A week offset given in a query: a decimal integer with an optional sign, else 0.
std::int64_t guide_week_offset(std::string_view text);

}  // namespace solvane
