#include "logger/asrun_csv.h"

#include <array>

#include "base/json.h"
#include "base/local_time.h"
#include "base/text.h"
#include "logger/logger.h"

namespace solvane {
namespace {

// Without the byte-order mark, spreadsheets read the file in a local code page.
constexpr std::string_view kHeader =
    "\uFEFFTime,ID,Artist,Title,Type,Category,Played (s),Length (s),Source,Status\r\n";
constexpr std::array<std::string_view, 9> kKeysAfterTime{
    "code", "artist", "title", "kind", "category", "playedSec", "durationSec", "source", "status"};

constexpr UnixMs kFurthestDate = 8'200'000'000'000'000;  // Some 260,000 years from now.

std::string time_cell(UnixMs instant) {
  if (instant < -kFurthestDate || instant > kFurthestDate) return csv_field(nullptr);
  return csv_field(format_local(instant, "%Y-%m-%d %H:%M:%S"));
}

/// Titles come from other people's files, and a spreadsheet would run one that reads as a formula.
std::string cell(const Json& value) {
  const std::string text = as_text(value).value_or("");
  const bool is_formula = !text.empty() && contains("=+-@", text.substr(0, 1));
  return csv_field(is_formula ? Json("'" + text) : value);
}

void append_line(std::string& csv, const Json& entry) {
  csv += time_cell(int_at(entry, "t"));
  for (const std::string_view key : kKeysAfterTime) csv += "," + cell(member(entry, key));
  csv += "\r\n";
}

}  // namespace

std::string asrun_csv(const std::vector<Json>& entries) {
  std::string csv(kHeader);
  for (const Json& entry : entries) append_line(csv, entry);
  return csv;
}

std::string asrun_day_csv(const Logger& logger, std::string_view date) {
  std::string csv(kHeader);
  for_each_log_entry(logger, LogKind::asrun, date,
                     [&](const Json& entry) { append_line(csv, entry); });
  return csv;
}

std::size_t asrun_csv_bound(std::uint64_t file_bytes) {
  return kHeader.size() + static_cast<std::size_t>(file_bytes);
}

}  // namespace solvane
