/*
 * Converts between instants in milliseconds and civil times through cctz, whose time points here
 * count whole seconds. The zone in use is one process-wide value behind a lock, and each local
 * conversion works on its own copy of it. Formatting first turns an instant into a civil time and
 * then prints that as if it were UTC, so no offset is applied twice.
 */
#include "base/local_time.h"

#include <cctz/time_zone.h>

#include <algorithm>
#include <array>

#include "base/guarded.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::array<std::string_view, 7> kDayNames{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonthNames{
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

Guarded<cctz::time_zone>& local_zone() {
  static Guarded<cctz::time_zone> zone(cctz::local_time_zone());
  return zone;
}

cctz::time_point<cctz::seconds> to_time_point(UnixMs instant) {
  // Rounds down, not towards zero: -1 ms gives 0 - 1 = -1 s, the last second of 1969, while -1000
  // ms leaves no remainder and stays -1 s.
  const cctz::seconds whole(instant / 1000 - (instant % 1000 < 0 ? 1 : 0));
  return cctz::time_point<cctz::seconds>(whole);
}

UnixMs to_unix_ms(cctz::time_point<cctz::seconds> time) {
  constexpr std::int64_t kLimit = std::numeric_limits<UnixMs>::max() / 1000;
  // A far civil time can lie outside what milliseconds hold; the clamp keeps the product from
  // overflowing.
  return std::clamp<std::int64_t>(time.time_since_epoch().count(), -kLimit, kLimit) * 1000;
}

std::string with_english_names(std::string_view pattern, DateTime time) {
  const std::string_view day = kDayNames[static_cast<std::size_t>(cctz::get_weekday(Date(time)))];
  const std::string_view month = kMonthNames[static_cast<std::size_t>(time.month() - 1)];
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    // Taking the field together with its percent sign keeps "%%A" an escaped percent followed by a
    // plain A.
    const char field = pattern[++i];
    if (field == 'A' || field == 'a') {
      out += field == 'A' ? day : day.substr(0, 3);
    } else if (field == 'B' || field == 'b') {
      out += field == 'B' ? month : month.substr(0, 3);
    } else {
      out += {'%', field};
    }
  }
  return out;
}

}  // namespace

bool set_local_zone(const std::string& name) {
  cctz::time_zone zone;
  // Loaded into a local first, because a failed load sets its target to UTC; the zone in use stays
  // as it was.
  if (!cctz::load_time_zone(name, &zone)) return false;
  *local_zone().lock() = zone;
  return true;
}

DateTime to_local(UnixMs instant) {
  return cctz::convert(to_time_point(instant), local_zone().copy());
}

LocalMoment from_local(DateTime time) {
  const auto found = local_zone().copy().lookup(time);
  return {to_unix_ms(found.pre), found.kind == cctz::time_zone::civil_lookup::SKIPPED};
}

UnixMs start_of_day(Date day) {
  // For a skipped midnight this gives the moment of the jump: 00:30 when the clocks go from 23:30
  // to 00:30.
  return to_unix_ms(cctz::convert(DateTime(day), local_zone().copy()));
}

std::string format_civil(DateTime time, std::string_view pattern) {
  const cctz::time_zone utc = cctz::utc_time_zone();
  return cctz::format(with_english_names(pattern, time), cctz::convert(time, utc), utc);
}

std::string format_local(UnixMs instant, std::string_view pattern) {
  return format_civil(to_local(instant), pattern);
}

std::string format_utc(UnixMs instant, std::string_view pattern) {
  return format_civil(cctz::convert(to_time_point(instant), cctz::utc_time_zone()), pattern);
}

std::string format_date(Date day) { return format_civil(day, "%E4Y-%m-%d"); }

std::optional<Date> parse_date(std::string_view text) {
  const auto fields = split(text, '-');
  if (fields.size() != 3) return std::nullopt;
  const auto year = parse_integer<std::uint16_t>(fields[0]);
  const auto month = parse_integer<std::uint8_t>(fields[1]);
  const auto day = parse_integer<std::uint8_t>(fields[2]);
  if (!year || !month || !day || *year > 9999) return std::nullopt;
  const Date date(*year, *month, *day);
  // cctz carries excess days and months over, so 2026-02-30 becomes March 2 and no longer matches.
  if (date.month() != *month || date.day() != *day) return std::nullopt;
  return date;
}

}  // namespace solvane
