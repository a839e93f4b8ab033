/*
 * Appends log entries as lines of JSON to one file per kind and local day, and keeps short lists
 * of the newest events and aired music in memory. Writers pass through `append_jsonl`, where one
 * mutex makes them take turns. Readers do not take that mutex: they load a day's whole file, parse
 * it line by line and pass over lines that do not parse. The day readers choose their file through
 * `day_file_of`, which falls back to today, and a file that cannot be read acts as an empty day.
 */
#include "logger/logger.h"

#include <algorithm>

#include "base/enum_names.h"
#include "base/json.h"
#include "base/local_time.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kRecentEvents = 300;
constexpr std::size_t kRecentAired = 30;
constexpr std::size_t kMessageChars = 500;
constexpr std::string_view kExtension = ".jsonl";
constexpr EnumNames<LogLevel, 3> kLevelNames{{"info", "warn", "error"}};

const fs::path& folder_of(const Logger& logger, LogKind kind) {
  return kind == LogKind::system ? logger.system_dir : logger.asrun_dir;
}

fs::path day_file(const Logger& logger, LogKind kind, std::string_view date) {
  return (folder_of(logger, kind) / date) += kExtension;
}

/// A crash or a full disk can cut a line; the next entry must not be glued to it.
bool ends_inside_a_line(File& file) {
  // An unknown size counts as an empty file, so no line break is put in front of the entry.
  const std::uint64_t size = file.size().value_or(0);
  char last = '\n';
  return size > 0 && file.read_at(size - 1, {&last, 1}) && last != '\n';
}

Result<> append_jsonl(Logger& logger, LogKind kind, const Json& entry) {
  // The entry's own time picks the file, and the clock only stands in for a missing one. An entry
  // timed just before midnight and written just after it goes to the earlier day.
  const std::string date = format_date(local_date(int_at(entry, "t", logger.clock.wall())));
  const std::string line = json_dump(entry) + '\n';
  // Held from the look at the last byte until the write, so that no other entry lands between the
  // two.
  const std::lock_guard turn(logger.appending);
  auto file = File::open_for_appending(day_file(logger, kind, date));
  if (!file) return Failure(file.error());
  // After a cut line such as `{"t":1` the added break leaves that fragment on a line of its own,
  // which readers skip, and the new entry stays readable.
  return file->write(ends_inside_a_line(*file) ? '\n' + line : line);
}

bool is_aired_music(const Json& entry) {
  // Leaves out the same four kinds as `track_kind_is_short`; others, such as "news" or "podcast",
  // count as music here.
  const std::string kind = text_at(entry, "kind");
  return text_at(entry, "status") == "aired" && kind != "id" && kind != "sweeper" &&
         kind != "jingle" && kind != "advert";
}

bool looks_like_a_date(std::string_view text) {
  // Tests the shape, not the calendar. Since the text becomes part of a file name, a slash or a
  // dot in it makes the caller use today instead.
  return text.size() == 10 && std::all_of(text.begin(), text.end(),
                                          [](char c) { return is_ascii_digit(c) || c == '-'; });
}

}  // namespace

Logger::Logger(const fs::path& data_dir, const Clock& clock)
    : system_dir(data_dir / "logs" / "system"),
      asrun_dir(data_dir / "logs" / "asrun"),
      clock(clock) {
  make_folders(system_dir);
  make_folders(asrun_dir);
}

Logger::~Logger() = default;

void log_event(Logger& logger, std::string_view area, std::string_view message, LogLevel level) {
  // The message is shortened for the entry only; the diagnostic line below has its full length.
  // Line breaks stay in the entry, where JSON escapes them.
  const Json entry{{"t", logger.clock.wall()},
                   {"area", area},
                   {"level", kLevelNames[level]},
                   {"msg", first_chars(message, kMessageChars)}};
  // Messages quote outside text, which must not be able to forge a record of its own.
  log_info("[{}] {}", area, replace_all(replace_all(message, "\r", " "), "\n", " "));
  {
    // This lock ends with the block, before the file is written, so readers of the list do not
    // wait for the disk.
    const auto recent = logger.recent_events.lock();
    recent->push_back(entry);
    if (recent->size() > kRecentEvents) recent->erase(recent->begin());
  }
  // The entry is still in memory and in the diagnostic log; saying more would only repeat it.
  append_jsonl(logger, LogKind::system, entry);
}

void record_asrun(Logger& logger, const Json& entry) {
  if (is_aired_music(entry)) {
    Json summary;
    for (const char* key : {"t", "title", "artist", "code"}) summary[key] = member(entry, key);
    const auto recent = logger.recent_aired.lock();
    // Newest first, unlike `recent_events`, which grows at its end.
    recent->insert(recent->begin(), std::move(summary));
    if (recent->size() > kRecentAired) recent->pop_back();
  }
  // A failed write is reported to the diagnostic log alone, and the summary above stays in memory.
  if (const auto written = append_jsonl(logger, LogKind::asrun, entry); !written) {
    log_error("as-run write: {}", written.error());
  }
}

namespace {

fs::path day_file_of(const Logger& logger, LogKind kind, std::string_view date) {
  const std::string day =
      looks_like_a_date(date) ? std::string(date) : format_date(local_date(logger.clock.wall()));
  return day_file(logger, kind, day);
}

}  // namespace

void for_each_log_entry(const Logger& logger, LogKind kind, std::string_view date,
                        const std::function<void(const Json&)>& visit) {
  // The entry passed to `visit` lives only for that call; a visitor that keeps it must copy it, as
  // `read_log_day` does.
  const std::string content = read_file(day_file_of(logger, kind, date)).value_or("");
  for (const std::string_view line : split(content, '\n')) {
    if (line.empty()) continue;
    if (auto entry = json_parse(line)) visit(*entry);
  }
}

namespace {

bool is_json_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

/// False only when the line cannot hold an object under the key: no brace in it follows the key
/// and a colon. Braces are rare in a log line and found quickly, where quotes are everywhere. A
/// key can also be spelt with escapes, so a line with a backslash is always parsed.
bool may_hold_object(std::string_view line, std::string_view quoted_key) {
  if (line.find('\\') != std::string_view::npos) return true;
  for (std::size_t brace = line.find('{'); brace != std::string_view::npos;
       brace = line.find('{', brace + 1)) {
    std::size_t end = brace;
    while (end > 0 && is_json_blank(line[end - 1])) --end;
    // In `{"t":1,"next": {"id":2}}` with the key "next", the first brace has nothing before it and
    // is passed over. From the second, the scan steps back over the blank and the colon and finds
    // `"next"`.
    if (end == 0 || line[end - 1] != ':') continue;
    --end;
    while (end > 0 && is_json_blank(line[end - 1])) --end;
    // The key's opening quote is part of the match, so "up_next" does not pass for "next". A
    // nested key does pass; the caller's parse decides.
    if (line.substr(0, end).ends_with(quoted_key)) return true;
  }
  return false;
}

}  // namespace

void for_each_log_entry_with(const Logger& logger, LogKind kind, std::string_view date,
                             std::string_view key, const std::function<void(const Json&)>& visit,
                             std::optional<std::string_view> holding) {
  const std::string quoted_key = json_dump(Json(key));
  // Written as the log writes it; a line with escapes, which might spell it otherwise, is parsed.
  const std::string quoted_text = holding ? json_dump(Json(*holding)) : "";
  const std::string content = read_file(day_file_of(logger, kind, date)).value_or("");
  for (const std::string_view line : split(content, '\n')) {
    if (!may_hold_object(line, quoted_key)) continue;
    // The text may stand anywhere in the line, and lines with a backslash pass unchecked, so
    // `visit` must still test the field it cares about.
    if (holding && !contains(line, quoted_text) && !contains(line, "\\")) continue;
    auto entry = json_parse(line);
    if (entry && member(*entry, key).is_object()) visit(*entry);
  }
}

std::vector<Json> read_log_day(const Logger& logger, LogKind kind, std::string_view date) {
  std::vector<Json> entries;
  for_each_log_entry(logger, kind, date, [&](const Json& entry) { entries.push_back(entry); });
  return entries;
}

std::uint64_t log_day_bytes(const Logger& logger, LogKind kind, std::string_view date) {
  const auto info = file_info(day_file_of(logger, kind, date));
  return info ? info->size : 0;
}

std::string log_day_json(const Logger& logger, LogKind kind, std::string_view date) {
  std::string text = "[";
  for_each_log_entry(logger, kind, date, [&](const Json& entry) {
    // More than the opening bracket means that an entry came before; a day without entries gives
    // "[]".
    if (text.size() > 1) text += ',';
    json_dump_append(text, entry);
  });
  text += ']';
  return text;
}

std::vector<std::string> log_list_days(const Logger& logger, LogKind kind) {
  std::vector<std::string> days;
  for (const fs::path& file : list_folder(folder_of(logger, kind))) {
    if (file.extension() == kExtension) days.push_back(to_text(file.stem()));
  }
  // Descending by text, which puts the newest day first when names start with the year.
  std::sort(days.begin(), days.end(), std::greater());
  return days;
}

std::string csv_field(const Json& value) {
  // Null becomes an empty quoted field; a value that `as_text` gives nothing for is written as its
  // JSON.
  const std::string text = value.is_null() ? "" : as_text(value).value_or(json_dump(value));
  // Quotes inside are doubled: `say "hi"` becomes `"say ""hi"""`.
  return fmt::format("\"{}\"", replace_all(text, "\"", "\"\""));
}

}  // namespace solvane
