#pragma once

// The "ads" document: what a record looks like once it is stored, and the readers that the
// planner and the reports share. Every function here is pure apart from the fresh ids and the
// local date that a campaign defaults to, and is safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/local_time.h"

namespace solvane {

struct Store;

/// A time of day to the minute.
struct ClockTime {
  int hour = 0;
  int minute = 0;
  bool operator==(const ClockTime&) const = default;
  /// Since midnight, which orders times.
  int minutes() const { return hour * 60 + minute; }
};

/// Reads "07:05" or "7:05" after trimming white space; the whole text must be the time.
std::optional<ClockTime> ads_read_clock_time(std::string_view text);
std::string format_clock_time(ClockTime time);
/// Reads "2025-03-07" after trimming white space.
std::optional<Date> ads_read_date(std::string_view text);

/// 0 is Monday, 6 Sunday.
int ads_weekday(Date day);
/// Whether a "days" member lets a record run on that weekday: absent or not a list means every
/// day, a list only the non-negative integers it holds.
bool ads_days_admit(const Json& days, int weekday);

/// The first 10 characters of a random UUID.
std::string ads_new_id();

/// The texts of a campaign's "times" that read as clock times, written "%H:%M".
std::vector<std::string> ads_read_clock_times(const Json::array_t& values);

/// A stored client record from what a screen sent.
Json ads_client_record(const Json& given);
/// At most 24 break records, whatever the value holds.
Json ads_normalize_breaks(const Json& given);
/// A stored campaign record; `today` is its start when it gives none.
Json ads_normalize_campaign(const Json& given, Date today);
/// How many minutes late a break may still air when the document does not say.
inline constexpr std::int64_t kDefaultLateMinutes = 10;
/// "lateMinutes" as a screen sends it: an integer clamped to 0..60, else 10.
std::int64_t ads_read_late_minutes(const Json& value);

/// Names of clients and campaigns by id; of two records with one id, the later one's.
struct AdsNames {
  std::unordered_map<std::string, std::string> clients;
  std::unordered_map<std::string, std::string> campaigns;
};
AdsNames ads_names_in(const Json& ads);
AdsNames ads_name_maps(const Store& store);

}  // namespace solvane
