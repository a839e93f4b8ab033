/*
 * Turns loosely typed JSON about clients, breaks and campaigns into records with a fixed set of
 * keys, and reads the dates, clock times and late minutes they and their callers use. The readers
 * of dates and clock times answer nullopt for text they cannot use, and the record builders then
 * choose a default or drop the entry, so one bad field does not cost the whole record. The
 * builders return new values and write nothing to the store; the last function reads it for the
 * names.
 */
#include "ads/document.h"

#include <cctz/civil_time.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/text.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kMostBreaks = 24;
constexpr std::size_t kMostSpots = 20;
// Cuts a campaign's clientId as well as a record's own id. With two different limits, a long
// client id would no longer match its client.
constexpr std::size_t kLongestId = 20;
constexpr std::size_t kLongestTrackId = 40;
constexpr int kCampaignDays = 30;
constexpr std::uint64_t kLastMinute = 59;
constexpr std::uint64_t kShortestBreakSec = 15;
constexpr std::uint64_t kLongestBreakSec = 1200;
constexpr std::uint64_t kDefaultBreakSec = 180;
constexpr std::uint64_t kMostPerDay = 96;
constexpr std::uint64_t kDefaultPerDay = 4;
constexpr std::int64_t kLowestPriority = 9;
constexpr std::int64_t kDefaultPriority = 5;
constexpr std::int64_t kMostLateMinutes = 60;

std::string id_of(const Json& record) {
  const auto given = as_text(member(record, "id"));
  if (given && !given->empty()) return first_chars(trim(*given), kLongestId);
  return ads_new_id();
}

struct Range {
  std::uint64_t first;
  std::uint64_t last;
};
constexpr Range kHours{0, 23};
constexpr Range kBreakHours{6, 22};
constexpr Range kWeekdays{0, 6};

/// The non-negative integers within `valid` of a list, else every number of `fallback`.
Json small_integers(const Json& given, Range valid, Range fallback) {
  Json list = Json::array();
  // Only a value that is no list takes the fallback. An empty list stays empty, as does one whose
  // entries all fail: hours [5, 24] becomes [5], [24] becomes [], and missing hours become 6 to
  // 22.
  if (!given.is_array()) {
    for (std::uint64_t n = fallback.first; n <= fallback.last; ++n) list.push_back(n);
    return list;
  }
  for (const Json& entry : elements(given)) {
    const auto n = as_uint(entry);
    // Only the upper end is tested, so a valid range has to start at 0. Order and duplicates are
    // kept.
    if (n && *n <= valid.last) list.push_back(*n);
  }
  return list;
}

// Reads the first ten characters, so a date followed by a time still counts as that date.
std::optional<Date> leading_date(const Json& record, std::string_view key) {
  return ads_read_date(trimmed_text_at(record, key, 10));
}

std::string clock_or(const Json& record, std::string_view key, std::string_view fallback) {
  const auto time = ads_read_clock_time(trimmed_text_at(record, key, 5));
  return time ? format_clock_time(*time) : std::string(fallback);
}

}  // namespace

// Takes an hour of one or two digits and a minute of exactly two: "7:05" is read, "7:5" and
// "24:00" are not.
std::optional<ClockTime> ads_read_clock_time(std::string_view text) {
  const auto parts = split_once(trim(text), ":");
  if (!parts || parts->first.empty() || parts->first.size() > 2 || parts->second.size() != 2) {
    return std::nullopt;
  }
  const auto hour = parse_integer<std::uint8_t>(parts->first);
  const auto minute = parse_integer<std::uint8_t>(parts->second);
  // Keeps the accepted form strict whatever parse_integer tolerates, such as the space in "7 :05".
  const auto digits = [](std::string_view s) { return std::ranges::all_of(s, is_ascii_digit); };
  if (!hour || !minute || !digits(parts->first) || !digits(parts->second)) return std::nullopt;
  if (*hour > 23 || *minute > kLastMinute) return std::nullopt;
  return ClockTime{*hour, *minute};
}

// Padding makes stored times sort as text in the order of the day.
std::string format_clock_time(ClockTime time) {
  return fmt::format("{:02}:{:02}", time.hour, time.minute);
}

std::optional<Date> ads_read_date(std::string_view text) { return parse_date(trim(text)); }

// cctz counts from Monday as 0 to Sunday as 6, and the days lists use the same numbers:
// 2026-05-28, a Thursday, gives 3.
int ads_weekday(Date day) { return static_cast<int>(cctz::get_weekday(day)); }

// No list means no restriction, but an empty list admits no day.
bool ads_days_admit(const Json& days, int weekday) {
  if (!days.is_array()) return true;
  return std::ranges::any_of(elements(days), [&](const Json& entry) {
    return as_uint(entry) == static_cast<std::uint64_t>(weekday);
  });
}

std::string ads_new_id() { return short_id(); }

std::vector<std::string> ads_read_clock_times(const Json::array_t& values) {
  std::vector<std::string> times;
  for (const Json& value : values) {
    const auto text = as_text(value);
    if (!text) continue;
    if (const auto time = ads_read_clock_time(*text)) times.push_back(format_clock_time(*time));
  }
  return times;
}

Json ads_client_record(const Json& given) {
  return {{"id", id_of(given)},
          {"name", trimmed_text_at(given, "name", 80)},
          {"contact", trimmed_text_at(given, "contact", 80)},
          {"phone", trimmed_text_at(given, "phone", 40)},
          {"email", trimmed_text_at(given, "email", 120)},
          {"notes", trimmed_text_at(given, "notes", 600)},
          {"color", trimmed_text_at(given, "color", 12)}};
}

Json ads_normalize_breaks(const Json& given) {
  Json breaks = Json::array();
  const auto& entries = elements(given);
  for (std::size_t i = 0; i < std::min(entries.size(), kMostBreaks); ++i) {
    const Json& entry = entries[i];
    // Kept optional so that a missing length becomes 180 seconds, while a given 5 is raised to 15
    // and 5000 lowered to 1200.
    const auto max_sec = as_uint(member(entry, "maxSec"));
    breaks.push_back({{"id", id_of(entry)},
                      {"minute", std::min(uint_at(entry, "minute"), kLastMinute)},
                      {"name", trimmed_text_at(entry, "name", 40)},
                      {"hours", small_integers(member(entry, "hours"), kHours, kBreakHours)},
                      {"days", small_integers(member(entry, "days"), kWeekdays, kWeekdays)},
                      {"maxSec", max_sec ? std::clamp(*max_sec, kShortestBreakSec, kLongestBreakSec)
                                         : kDefaultBreakSec},
                      {"timing", text_at(entry, "timing") == "hard" ? "hard" : "soft"}});
  }
  return breaks;
}

// The caller passes today, the start of a campaign that gives no readable one, so the result does
// not depend on a clock read here.
Json ads_normalize_campaign(const Json& given, Date today) {
  Json spots = Json::array();
  for (const Json& spot : elements(member(given, "spots"))) {
    // Counts the spots kept, so entries that are not text do not use up the limit.
    if (spots.size() == kMostSpots) break;
    if (const auto text = as_text(spot)) spots.push_back(first_chars(*text, kLongestTrackId));
  }
  const Date start = leading_date(given, "start").value_or(today);
  // The default end counts from the start, not from today: 2026-05-01 gives 2026-05-31. An end
  // before the start is moved to the start, so the period is never reversed.
  const Date end = std::max(leading_date(given, "end").value_or(start + kCampaignDays), start);
  const auto per_day = as_uint(member(given, "perDay"));
  const auto priority = as_int(member(given, "priority"));
  const auto rate = as_number(member(given, "rate"));
  // The fields of both modes are written whichever is chosen, so switching the mode loses neither
  // the times nor the daily count. A key not listed here is dropped.
  return {
      {"id", id_of(given)},
      {"clientId", trimmed_text_at(given, "clientId", kLongestId)},
      {"name", trimmed_text_at(given, "name", 100)},
      {"spots", std::move(spots)},
      {"rotation", text_at(given, "rotation") == "random" ? "random" : "order"},
      {"start", format_date(start)},
      {"end", format_date(end)},
      {"days", small_integers(member(given, "days"), kWeekdays, kWeekdays)},
      {"mode", text_at(given, "mode") == "times" ? "times" : "perDay"},
      {"times", ads_read_clock_times(elements(member(given, "times")))},
      {"perDay", per_day ? std::clamp<std::uint64_t>(*per_day, 1, kMostPerDay) : kDefaultPerDay},
      {"from", clock_or(given, "from", "06:00")},
      {"to", clock_or(given, "to", "22:00")},
      {"exact", bool_at(given, "exact")},
      {"priority", priority ? std::clamp<std::int64_t>(*priority, 1, kLowestPriority)
                   : as_uint(member(given, "priority")) ? kLowestPriority
                                                        : kDefaultPriority},
      {"active", bool_at(given, "active", true)},
      {"orderRef", trimmed_text_at(given, "orderRef", 40)},
      {"rate", std::max(rate.value_or(0.0), 0.0)},
      {"notes", trimmed_text_at(given, "notes", 600)},
  };
}

std::int64_t ads_read_late_minutes(const Json& value) {
  if (const auto whole = as_int(value))
    return std::clamp<std::int64_t>(*whole, 0, kMostLateMinutes);
  // A whole number too large for as_int still reads as unsigned and counts as the most, not as
  // missing. The campaign's priority treats such a number the same way.
  if (as_uint(value)) return kMostLateMinutes;
  return kDefaultLateMinutes;
}

AdsNames ads_names_in(const Json& ads) {
  AdsNames names;
  // When two records share an id, the later name replaces the earlier.
  for (const Json& client : elements(member(ads, "clients"))) {
    names.clients[text_at(client, "id")] = text_at(client, "name");
  }
  for (const Json& campaign : elements(member(ads, "campaigns"))) {
    names.campaigns[text_at(campaign, "id")] = text_at(campaign, "name");
  }
  return names;
}

AdsNames ads_name_maps(const Store& store) { return ads_names_in(*store_view(store, Doc::ads)); }

}  // namespace solvane
