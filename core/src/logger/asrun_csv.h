#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"

namespace solvane {

struct Logger;

/// As-run entries as a CSV file for a spreadsheet: the station's proof of play.
std::string asrun_csv(const std::vector<Json>& entries);

/// The same of one day of the log, made an entry at a time; a date that is not ten digits and
/// hyphens reads today.
std::string asrun_day_csv(const Logger& logger, std::string_view date);

/// Near what `asrun_day_csv` makes of a day file of `file_bytes`, and above it for what the studio
/// writes there: a line of the file names its entry's keys (some 100 bytes), more than the quotes,
/// separators and time that its line in the table adds.
std::size_t asrun_csv_bound(std::uint64_t file_bytes);

}  // namespace solvane
