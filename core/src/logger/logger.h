#pragma once

// The station's two logs, one file of JSON lines per local day each: the event log tells operators
// what happened, the as-run log is the proof of what aired. Any thread but a render thread may
// write; the logger's locks are always the innermost.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_fwd.h"
#include "base/log.h"
#include "platform/files.h"

namespace solvane {

enum class LogKind { system, asrun };

struct Logger {
  /// Creates "logs/system" and "logs/asrun" in the data folder. The clock stamps entries and
  /// tells which day is today.
  explicit Logger(const fs::path& data_dir, const Clock& clock = real_clock());
  ~Logger();

  const fs::path system_dir;
  const fs::path asrun_dir;
  const Clock& clock;
  /// The last 300 event-log entries, oldest first.
  Guarded<std::vector<Json>> recent_events;
  /// Time, title, artist and code of the last 30 pieces of music that aired, newest first.
  Guarded<std::vector<Json>> recent_aired;
  /// Keeps each line of a day file whole.
  std::mutex appending;
};

/// Writes an entry to the event log, and a line to the diagnostic log.
void log_event(Logger& logger, std::string_view area, std::string_view message,
               LogLevel level = LogLevel::info);

/// Writes an entry to the as-run file of the day of its "t".
void record_asrun(Logger& logger, const Json& entry);

/// One day's entries, oldest first, without damaged lines. A date that is not ten digits and
/// hyphens reads today.
std::vector<Json> read_log_day(const Logger& logger, LogKind kind, std::string_view date);
/// The same, one entry at a time, so that a large day is never held as values all at once.
void for_each_log_entry(const Logger& logger, LogKind kind, std::string_view date,
                        const std::function<void(const Json&)>& visit);
/// The same for the entries that hold an object under `key`, such as the commercial data of a spot.
/// With `holding`, lines that cannot hold that JSON text anywhere are passed over too; the caller
/// tells which of the others do. What is passed over is never parsed, so a day of which few
/// entries are wanted is read several times faster.
void for_each_log_entry_with(const Logger& logger, LogKind kind, std::string_view date,
                             std::string_view key, const std::function<void(const Json&)>& visit,
                             std::optional<std::string_view> holding = std::nullopt);
/// The bytes of that day's file; 0 without one. Cheap: what reading it will hold is known before.
std::uint64_t log_day_bytes(const Logger& logger, LogKind kind, std::string_view date);
/// The day's entries as one compact JSON array, made an entry at a time: no larger than the file
/// and a bracket, bar numbers that the file wrote shorter than the JSON writer does.
std::string log_day_json(const Logger& logger, LogKind kind, std::string_view date);

/// The days that have a file, newest first.
std::vector<std::string> log_list_days(const Logger& logger, LogKind kind);

/// One quoted cell of a CSV export.
std::string csv_field(const Json& value);

}  // namespace solvane
