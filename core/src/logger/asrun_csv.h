#pragma once

#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace solvane {

/// As-run entries as a CSV file for a spreadsheet: the station's proof of play.
std::string asrun_csv(const std::vector<Json>& entries);

}  // namespace solvane
