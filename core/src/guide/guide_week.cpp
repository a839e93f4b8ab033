/*
 * Builds the JSON of one guide week, Monday to Sunday in local time. guide_week finds the Monday,
 * expands the schedule once for the whole week, and lets guide_day_items pick each day's share
 * from that one list. guide_week_offset reads the week's number from text, and guide_week_monday
 * limits it.
 */
#include <algorithm>
#include <array>

#include "base/local_time.h"
#include "base/text.h"
#include "guide/guide.h"

namespace solvane {
namespace {

constexpr std::int64_t kShortestItemMin = 15;
constexpr std::array<std::string_view, 7> kDayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};

std::string clock_text(UnixMs instant) {
  const DateTime local = to_local(instant);
  return fmt::format("{:02}:{:02}", local.hour(), local.minute());
}

}  // namespace

// An occurrence belongs to the local day it starts on, so one that runs past midnight is listed
// once, with an `end` earlier on the clock than its `start`. A day without programmes gives an
// empty array.
Json guide_day_items(const std::vector<ScheduleOccurrence>& occurrences, const Date& date) {
  Json items = Json::array();
  for (const ScheduleOccurrence& occurrence : occurrences) {
    const Event& event = occurrence.event;
    if (!event.show_in_guide || local_date(occurrence.at) != date) continue;
    // Only `end` uses the floor: an event of 0 minutes at 09:00 ends at 09:15, while `durationMin`
    // still says 0.
    const std::int64_t length_min = std::max<std::int64_t>(event.duration_min, kShortestItemMin);
    items.push_back({{"start", clock_text(occurrence.at)},
                     {"end", clock_text(occurrence.at + length_min * 60'000)},
                     {"at", occurrence.at},
                     {"durationMin", event.duration_min},
                     {"name", event.name},
                     {"host", event.host},
                     {"description", event.description},
                     {"genre", event.genre},
                     {"color", event.color},
                     {"live", event.action == EventAction::live_show}});
  }
  return items;
}

Date guide_week_monday(std::int64_t offset, UnixMs now) {
  // Too far either way means the current week, not the farthest one allowed.
  if (offset < -kFarthestGuideWeek || offset > kFarthestGuideWeek) offset = 0;
  const Date today = local_date(now);
  // cctz counts weekdays from Monday as 0, so a Thursday goes back 3 days; an offset of -1 then
  // takes 7 more.
  return today - static_cast<int>(cctz::get_weekday(today)) + offset * 7;
}

Json guide_week(const std::vector<Event>& events, std::int64_t offset, UnixMs now) {
  const Date monday = guide_week_monday(offset, now);
  // Up to the next Monday rather than 7 × 24 hours on: the week the clocks go back is longer.
  const UnixMs from = start_of_day(monday);
  const UnixMs to = start_of_day(monday + 7) - 1;
  const std::vector<ScheduleOccurrence> occurrences = schedule_occurrences(events, from, to);
  Json days = Json::array();
  for (int i = 0; i < 7; ++i) {
    const Date day = monday + i;
    days.push_back({{"day", kDayNames[static_cast<std::size_t>(i)]},
                    {"date", format_date(day)},
                    {"items", guide_day_items(occurrences, day)}});
  }
  return {{"weekOf", format_date(monday)}, {"days", std::move(days)}};
}

std::int64_t guide_week_offset(std::string_view text) {
  if (text.starts_with('-') || text.starts_with('+')) {
    // The size is checked before text[1] is read, so a lone sign gives 0, the current week.
    if (text.size() < 2 || !is_ascii_digit(text[1])) return 0;
  } else if (text.empty() || !is_ascii_digit(text[0])) {
    return 0;
  }
  return parse_integer<std::int64_t>(text).value_or(0);
}

}  // namespace solvane
