#pragma once

// The recorder's settings, the "settings" member of the "recordings" document, and the names of
// the folders and files that it writes. Any thread; nothing here waits.

#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/files.h"

namespace solvane {

struct Store;

/// The longest name a file or folder may have on the systems the studio runs on.
inline constexpr std::size_t kLongestFileName = 255;

/// The stored "folder" when it is a non-empty text, else "Recordings"; a relative one is taken in
/// the data folder. Always absolute, so that FFmpeg and the routes find the same place.
fs::path recordings_folder(const Store& store, const fs::path& data_dir);

/// {"folder", "format", "bitrate", "multitrack", "tracks", "autoScheduled"} as the recorder reads
/// them, with their defaults; "folder" is the resolved recordings folder.
Json recorder_settings(const Store& store, const fs::path& data_dir);

/// Writes what a screen sent into the stored settings: the format given (one of the four),
/// "bitrate", "multitrack" and "autoScheduled" always, "tracks" and "folder" only when sent.
void recorder_store_settings(Store& store, std::string_view format, const Json& sent);

/// One of "mp3", "aac", "opus" and "flac"; anything else is "mp3".
std::string recorder_format_of(const Json& sent);

/// What a show's name may keep in a file name: letters and numbers of any script, blanks and
/// "-_.,()&'"; no dots or blanks at the ends, at most 80 characters, "Recording" when empty.
std::string recording_safe_name(std::string_view name);

/// The stem with the suffix, the stem cut at a character boundary (and then of blanks and dots
/// at its end) so that the whole fits `kLongestFileName` bytes.
std::string fit_file_name(std::string_view stem, std::string_view suffix);

/// A session folder as a screen names it: dots are fine ("Wait... what"), a separator, a NUL or
/// a name of dots and blanks alone (which leads out of the folder on some systems) are not.
bool is_session_folder_name(std::string_view dir);
/// A track file as a session file names it: a plain name inside the session folder.
bool is_track_file_name(std::string_view file);

}  // namespace solvane
