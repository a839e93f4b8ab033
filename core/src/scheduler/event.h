#pragma once

// One entry of the station's schedule: an action at a local clock time on the dates that its
// repeat rule selects, with what the programme guide publishes about it. Pure records: safe on any
// thread.

#include <cstdint>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/enum_names.h"
#include "base/json.h"

namespace solvane {

enum class EventAction : std::uint8_t {
  playlist,
  track,
  category,
  autodj,
  live_show,
  stop,
  stream_start,
  stream_stop,
  record_start,
  record_stop,
  remote_on,
  remote_off,
  mic_preset,
};
inline constexpr EnumNames<EventAction, 13> kEventActionNames{
    {"playlist", "track", "category", "autodj", "live_show", "stop", "stream_start", "stream_stop",
     "record_start", "record_stop", "remote_on", "remote_off", "mic_preset"}};

enum class Repeat : std::uint8_t { once, daily, weekly, monthly, weekdays, weekends };
inline constexpr EnumNames<Repeat, 6> kRepeatNames{
    {"once", "daily", "weekly", "monthly", "weekdays", "weekends"}};

/// How a programme action takes the air: after the current song, on the second with the current
/// item faded out, or at the end of the rundown.
enum class Timing : std::uint8_t { soft, hard, queue };
inline constexpr EnumNames<Timing, 3> kTimingNames{{"soft", "hard", "queue"}};

/// Always normalised: every field holds an allowed value.
struct Event {
  std::string id;
  std::string name;
  bool enabled = true;
  std::string color;
  EventAction action = EventAction::playlist;
  std::string target;
  /// "%H:%M:%S".
  std::string time;
  /// "%Y-%m-%d".
  std::string start_date;
  /// "%Y-%m-%d", or empty for no end.
  std::string end_date;
  Repeat repeat = Repeat::once;
  /// Weekdays for "weekly", 0 = Sunday ... 6 = Saturday.
  std::vector<std::uint32_t> days;
  Timing mode = Timing::soft;
  std::uint32_t duration_min = 0;
  bool resume = true;
  std::string notes;
  bool show_in_guide = true;
  std::string host;
  std::string description;
  std::string genre;
  bool record_show = false;
};

/// Never refuses: reads what it can from an object (or an array in field order) and gives every
/// missing, mistyped or unusable field its default. `now` dates an event that names no start.
Event event_from_json(const Json& value, UnixMs now);
/// All 20 keys, always present.
Json event_to_json(const Event& event);
Json events_to_json(const std::vector<Event>& events);

/// The seconds since midnight of a time "%H:%M:%S" or "%H:%M" (one or two digits each).
std::optional<std::int64_t> parse_clock_time(std::string_view text);

}  // namespace solvane
