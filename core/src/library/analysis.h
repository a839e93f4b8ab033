#pragma once

// From one audio file to its track. Safe on any thread; several files may be analysed at once.

#include <filesystem>
#include <optional>
#include <string>

#include "library/library.h"

namespace solvane {

/// By the name alone: one of the audio extensions, in any letter case.
bool is_audio_path(const std::filesystem::path& path);

/// What a file's name tells when its tags say nothing: "01 - Artist - Title.mp3".
struct NameFallback {
  std::string title;
  std::string artist;
};
NameFallback title_from_file_name(const std::filesystem::path& path);

/// Where a file to analyse was found, and what it is to be.
struct AnalysisTarget {
  /// Nothing for a file imported on its own.
  std::optional<std::string> folder_id;
  TrackKind kind = TrackKind::music;
  std::string category;
};

/// Brings the file's track up to date and gives its id; nothing when the file cannot be read.
/// A file whose time of change is the stored one is not opened. A track keeps its ID code, cue
/// points, trim and history, and takes a folder's kind and category only when it comes from
/// another folder than before. Changed files are queued for their loudness; the caller marks
/// the library changed and starts the measuring.
std::optional<std::string> library_analyse_file(LibraryState& library,
                                                const std::filesystem::path& path,
                                                const AnalysisTarget& target);

}  // namespace solvane
