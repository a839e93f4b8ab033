/*
 * Turns JSON into normalised schedule events and back. event_from_json first brings an array into
 * object form, then reads the fields one by one, with a default for what does not read, so one bad
 * field does not spoil another. Some steps depend on earlier ones: the end date is compared with
 * the start date, and the guide default follows from the action. parse_clock_time, in contrast,
 * returns nothing for a bad time and leaves the choice to its caller.
 */
#include "scheduler/event.h"

#include <algorithm>
#include <array>
#include <limits>

#include "base/crypto.h"
#include "base/local_time.h"
#include "base/text.h"

namespace solvane {
namespace {

/// The keys in field order, which is also the order of the positional form.
constexpr std::array<std::string_view, 20> kKeys{
    "id",        "name",        "enabled", "color",       "action", "target",      "time",
    "startDate", "endDate",     "repeat",  "days",        "mode",   "durationMin", "resume",
    "notes",     "showInGuide", "host",    "description", "genre",  "recordShow"};

constexpr std::size_t kNameChars = 120;
constexpr std::size_t kTargetChars = 400;
constexpr std::size_t kNotesChars = 1000;
constexpr std::size_t kHostChars = 120;
constexpr std::size_t kGenreChars = 60;
constexpr std::uint32_t kLongestBlockMin = 1440;
constexpr std::string_view kDefaultColor = "#ffb020";

/// The event as an object, whichever form it came in.
Json as_object(const Json& value) {
  if (value.is_object()) return value;
  Json object = Json::object();
  if (!value.is_array()) return object;
  const auto& fields = elements(value);
  // Position i stands for kKeys[i], so ["abcd", "News"] gives an id and a name. A short array
  // leaves the later keys absent, and surplus elements are ignored. Reordering kKeys would change
  // what arrays mean.
  for (std::size_t i = 0; i < fields.size() && i < kKeys.size(); ++i) {
    object[std::string(kKeys[i])] = fields[i];
  }
  return object;
}

// Each reader gives its field's value, or nothing when the key is absent or holds another type;
// a field that does not read takes its default and leaves the others as they are.
std::string text_of(const Json& object, std::string_view key) {
  return as_text(member(object, key)).value_or("");
}

std::optional<std::uint32_t> uint32_of(const Json& value) {
  const auto number = as_uint(value);
  // A larger number is refused, since the cast would wrap it: 4294967297 would become 1.
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*number);
}

// One element that does not read as a number empties the whole list, while a number above 6 is
// only skipped: [1, 9, 3] gives [1, 3]. Values below 7 keep the shift in the schedule's weekday
// mask in range.
std::vector<std::uint32_t> days_of(const Json& value) {
  if (!value.is_array()) return {};
  std::vector<std::uint32_t> days;
  for (const Json& element : elements(value)) {
    const auto day = uint32_of(element);
    if (!day) return {};
    if (*day < 7) days.push_back(*day);
  }
  return days;
}

// An id that passes cannot hold '@', which separates the id from the date in the schedule's
// occurrence keys.
bool is_usable_id(std::string_view id) {
  return id.size() >= 4 && id.size() <= 40 && std::ranges::all_of(id, [](char c) {
           return is_ascii_alphanumeric(c) || c == '-' || c == '_';
         });
}

/// Zero-padded, so that dates compare as texts in date order.
std::optional<std::string> normal_date(std::string_view text) {
  const auto date = parse_date(text);
  if (!date) return std::nullopt;
  return format_date(*date);
}

std::optional<int> clock_field(std::string_view text, int limit) {
  if (text.empty() || text.size() > 2 || !std::ranges::all_of(text, is_ascii_digit)) {
    return std::nullopt;
  }
  const int value = *parse_integer<int>(text);
  if (value > limit) return std::nullopt;
  return value;
}

}  // namespace

// "7:05" gives 7 * 3600 + 5 * 60 = 25500. The largest result is 86399, as "24:00" is refused by
// the hour's limit.
std::optional<std::int64_t> parse_clock_time(std::string_view text) {
  const auto fields = split(text, ':');
  if (fields.size() != 2 && fields.size() != 3) return std::nullopt;
  const auto hour = clock_field(fields[0], 23);
  const auto minute = clock_field(fields[1], 59);
  const auto second = fields.size() == 3 ? clock_field(fields[2], 59) : std::optional<int>(0);
  if (!hour || !minute || !second) return std::nullopt;
  return *hour * 3600 + *minute * 60 + *second;
}

Event event_from_json(const Json& value, UnixMs now) {
  const Json object = as_object(value);
  Event event;

  event.id = text_of(object, "id");
  // A value without a usable id gets a new one at each read, so reading it twice gives two events
  // with different ids.
  if (!is_usable_id(event.id)) event.id = uuid_v4();

  event.name = first_chars(text_of(object, "name"), kNameChars);
  if (trim(event.name).empty()) event.name = "Untitled event";

  event.enabled = as_bool(member(object, "enabled")).value_or(true);

  event.color = text_of(object, "color");
  if (event.color.size() != 7 || !event.color.starts_with('#')) event.color = kDefaultColor;

  event.action = kEventActionNames.parse(text_of(object, "action")).value_or(EventAction::playlist);
  event.target = first_chars(text_of(object, "target"), kTargetChars);

  // An unreadable time becomes midnight; "7:05" becomes 25500 seconds and is written as
  // "07:05:00", a form that parse_clock_time accepts again.
  const auto seconds = parse_clock_time(text_of(object, "time")).value_or(0);
  event.time = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);

  event.start_date =
      normal_date(text_of(object, "startDate")).value_or(format_date(local_date(now)));
  if (const std::string end = text_of(object, "endDate"); !end.empty()) {
    // An end that does not read becomes empty, which means no end, and one before the start moves
    // up to it. Both dates are zero-padded by now, so text order is date order.
    event.end_date = normal_date(end).value_or("");
    if (!event.end_date.empty() && event.end_date < event.start_date) {
      event.end_date = event.start_date;
    }
  }

  event.repeat = kRepeatNames.parse(text_of(object, "repeat")).value_or(Repeat::once);
  event.days = days_of(member(object, "days"));
  event.mode = kTimingNames.parse(text_of(object, "mode")).value_or(Timing::soft);
  event.duration_min =
      std::min(uint32_of(member(object, "durationMin")).value_or(0), kLongestBlockMin);
  event.resume = as_bool(member(object, "resume")).value_or(true);
  event.notes = first_chars(text_of(object, "notes"), kNotesChars);
  // A given value wins. Without one the action read above decides: the four listed here are shown,
  // while a single track or a stop is not.
  event.show_in_guide =
      as_bool(member(object, "showInGuide"))
          .value_or(event.action == EventAction::playlist ||
                    event.action == EventAction::category || event.action == EventAction::autodj ||
                    event.action == EventAction::live_show);
  event.host = first_chars(text_of(object, "host"), kHostChars);
  event.description = first_chars(text_of(object, "description"), kNotesChars);
  event.genre = first_chars(text_of(object, "genre"), kGenreChars);
  event.record_show = as_bool(member(object, "recordShow")).value_or(false);
  return event;
}

// Writes the keys that event_from_json reads, so a normalised event comes back unchanged.
// showInGuide is written out, so once stored it no longer follows the action.
Json event_to_json(const Event& event) {
  return {{"id", event.id},
          {"name", event.name},
          {"enabled", event.enabled},
          {"color", event.color},
          {"action", kEventActionNames[event.action]},
          {"target", event.target},
          {"time", event.time},
          {"startDate", event.start_date},
          {"endDate", event.end_date},
          {"repeat", kRepeatNames[event.repeat]},
          {"days", event.days},
          {"mode", kTimingNames[event.mode]},
          {"durationMin", event.duration_min},
          {"resume", event.resume},
          {"notes", event.notes},
          {"showInGuide", event.show_in_guide},
          {"host", event.host},
          {"description", event.description},
          {"genre", event.genre},
          {"recordShow", event.record_show}};
}

Json events_to_json(const std::vector<Event>& events) {
  Json list = Json::array();
  for (const Event& event : events) list.push_back(event_to_json(event));
  return list;
}

}  // namespace solvane
