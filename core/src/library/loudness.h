#pragma once

// The loudness of each track, measured once so that the automation can level tracks against
// each other. Slow: it decodes the whole file.

#include <filesystem>
#include <optional>
#include <stop_token>

#include "library/library.h"

namespace solvane {

/// Integrated loudness (gated as EBU R128 has it) and sample peak, both to one decimal.
struct Loudness {
  double lufs;
  double peak_db;
};

/// Of the first three hours. Nothing for a file that does not decode, or that is silent or
/// shorter than one 400 ms block.
std::optional<Loudness> measure_loudness(const std::filesystem::path& path,
                                         const std::stop_token& stop = {});

/// Measures the queued tracks that are neither measured nor missing, until the queue is empty.
/// A track that cannot be measured gets `kUnmeasurableLufs` and cannot play. Each result is sent
/// to the screens as "library:track".
void library_measure_queued(LibraryState& library, const std::stop_token& stop = {});

}  // namespace solvane
