/*
 * Writes the schedule as an iCalendar feed, from one day before `now` to 28 days after it.
 * guide_ics expands the events into occurrences and writes a VEVENT for each one shown in the
 * guide, with texts through ics_escape_text and times through ics_utc_stamp. Lines end in CRLF, as
 * the format asks.
 */
#include <algorithm>

#include "base/local_time.h"
#include "base/text.h"
#include "guide/guide.h"

namespace solvane {
namespace {

constexpr UnixMs kFeedBackMs = 86'400'000;
constexpr UnixMs kFeedAheadMs = 2'419'200'000;
constexpr std::int64_t kShortestItemMin = 15;
/// 0000-01-01 and 10000-01-01 in UTC: the years that four digits write.
constexpr UnixMs kFirstCalendarMs = -62'167'219'200'000;
// The first moment that is already out of range, so ics_utc_stamp compares with `>=`.
constexpr UnixMs kPastCalendarMs = 253'402'300'800'000;

/// The calendar's name may hold no line break and no separator of the property's value.
std::string calendar_name(std::string_view station) {
  std::string name(station);
  std::ranges::replace_if(
      name, [](char c) { return c == '\r' || c == '\n' || c == ',' || c == ';'; }, ' ');
  return name;
}

}  // namespace

// One pass, so an added backslash is not escaped again: `Jazz, live` becomes `Jazz\, live`. A CRLF
// pair becomes two spaces, which keeps the text on its property's line.
std::string ics_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      out += ' ';
    } else if (c == '\\' || c == ',' || c == ';') {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Empty for an instant whose year does not fit the four digits of the stamp.
std::string ics_utc_stamp(UnixMs instant) {
  if (instant < kFirstCalendarMs || instant >= kPastCalendarMs) return "";
  return format_utc(instant, "%Y%m%dT%H%M%SZ");
}

std::string guide_ics(const std::vector<Event>& events, std::string_view station_name, UnixMs now) {
  std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kestrava Media//Solvane//EN\r\n";
  feed += "X-WR-CALNAME:" + calendar_name(station_name) + "\r\nCALSCALE:GREGORIAN\r\n";
  const std::string stamp = ics_utc_stamp(now);
  for (const ScheduleOccurrence& occurrence :
       schedule_occurrences(events, now - kFeedBackMs, now + kFeedAheadMs)) {
    const Event& event = occurrence.event;
    if (!event.show_in_guide) continue;
    // The same floor as in guide_week.cpp, so that feed and week agree on when a programme ends.
    const std::int64_t length_min = std::max<std::int64_t>(event.duration_min, kShortestItemMin);
    const std::string about =
        event.host.empty() ? event.description : "with " + event.host + " — " + event.description;
    feed += "BEGIN:VEVENT\r\n";
    feed += "UID:" + occurrence.key + "@solvane\r\n";
    feed += "DTSTAMP:" + stamp + "\r\n";
    feed += "DTSTART:" + ics_utc_stamp(occurrence.at) + "\r\n";
    feed += "DTEND:" + ics_utc_stamp(occurrence.at + length_min * 60'000) + "\r\n";
    feed += "SUMMARY:" + ics_escape_text(event.name) + "\r\n";
    feed += "DESCRIPTION:" + ics_escape_text(about) + "\r\n";
    feed += "END:VEVENT\r\n";
  }
  return feed + "END:VCALENDAR\r\n";
}

}  // namespace solvane
