/*
 * Turns one audio file into a stored track. The path gives an id, and under the library's lock the
 * track stored under that id is compared with the file by modification time. When the times agree,
 * only flags, path and placement are refreshed; otherwise the file is probed with the lock
 * released, and a second locked step looks the track up again, rebuilds it and stores it. Tags win
 * over what the file name tells, field by field. After a rebuild the id goes to the loudness
 * queue.
 */
#include "library/analysis.h"

#include <algorithm>
#include <array>

#include "audio/media_reader.h"
#include "base/text.h"
#include "library/codes.h"
#include "platform/files.h"

namespace solvane {
namespace {

// Lower case throughout, because the extension is lowered before it is compared.
constexpr std::array<std::string_view, 12> kAudioExtensions{
    "mp3", "wav", "ogg", "oga", "m4a", "aac", "mp4", "aif", "aiff", "flac", "mp2", "caf"};
// Cuts a date such as "2019-05-01" down to "2019".
constexpr std::size_t kYearChars = 4;

struct Tags {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string year;
};

/// The first value that is not empty wins.
Tags read_tags(const std::vector<MediaTag>& listed) {
  Tags tags;
  const auto take = [](std::string& field, std::string_view value) {
    // An empty value does not block a later one. Artist and album artist share one field, so of
    // those two the one listed first with a value is kept.
    if (field.empty()) field = value;
  };
  for (const MediaTag& tag : listed) {
    switch (tag.key) {
      case TagKey::title:
        take(tags.title, tag.value);
        break;
      case TagKey::artist:
      case TagKey::album_artist:
        take(tags.artist, tag.value);
        break;
      case TagKey::album:
        take(tags.album, tag.value);
        break;
      case TagKey::genre:
        take(tags.genre, tag.value);
        break;
      case TagKey::date:
        take(tags.year, first_chars(tag.value, kYearChars));
        break;
    }
  }
  return tags;
}

/// What is learnt by opening the file. A file that does not open still becomes a track, one
/// that cannot play.
struct Probed {
  Tags tags;
  double duration = 0;
};

Probed probe(const fs::path& path) {
  auto reader = media_open_probe(path);
  // The empty result has duration 0, which later makes the track not playable.
  if (!reader) return {};
  return {.tags = read_tags(reader->tags()), .duration = reader->duration_seconds()};
}

bool is_track_number_char(char c) { return is_ascii_digit(c) || c == ' ' || c == '-' || c == '.'; }

std::string or_fallback(std::string_view tag, const std::string& fallback) {
  // A tag of nothing but spaces counts as missing.
  const std::string_view trimmed = trim(tag);
  return trimmed.empty() ? fallback : std::string(trimmed);
}

/// An existing track moves to the caller's folder, kind and category only when it is found in
/// another folder than before, so that a rescan or an import never undoes an operator's edit.
bool takes_target(const Track& stored, const AnalysisTarget& target) {
  return target.folder_id && target.folder_id != stored.folder_id;
}

// Leaves the code alone, so a track that moves keeps a code with its former category's prefix.
void place(Track& track, const AnalysisTarget& target) {
  track.folder_id = target.folder_id;
  track.kind = target.kind;
  track.category = target.category;
}

/// Marks a track found again; gives whether anything changed.
bool refresh_unchanged(Track& track, const std::string& path, const AnalysisTarget& target) {
  // The copy is what the result is judged against: when nothing differs, the caller skips the
  // write.
  const Track before = track;
  track.missing = false;
  track.detached = false;
  // Two spellings of one path have one id; the file system's own is the one that opens.
  track.path = path;
  if (takes_target(before, target)) place(track, target);
  return track.missing != before.missing || track.detached != before.detached ||
         track.path != before.path || track.folder_id != before.folder_id ||
         track.kind != before.kind || track.category != before.category;
}

Track analysed_track(const TrackRef& stored, const std::string& id, const std::string& path,
                     const AnalysisTarget& target, const Probed& probed, const FileInfo& info) {
  Track track;
  if (stored) {
    // Starting from the stored track carries over what is not assigned below, such as cue points,
    // gain and play count.
    track = *stored;
    if (takes_target(*stored, target)) place(track, target);
  } else {
    track.id = id;
    place(track, target);
  }
  const NameFallback fallback = title_from_file_name(to_path(path));
  track.path = path;
  track.title = or_fallback(probed.tags.title, fallback.title);
  track.artist = or_fallback(probed.tags.artist, fallback.artist);
  track.album = probed.tags.album;
  track.genre = probed.tags.genre;
  track.year = probed.tags.year;
  track.duration = probed.duration;
  // The old loudness was measured on the former contents.
  track.lufs.reset();
  track.mtime = info.modified;
  track.size = info.size;
  track.missing = false;
  track.detached = false;
  track.playable = probed.duration > 0;
  return track;
}

}  // namespace

bool is_audio_path(const fs::path& path) {
  const std::string name = to_text(path.filename());
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".mp3" is refused. In ".." the last
  // dot is at index 1, hence the separate test.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  return std::ranges::find(kAudioExtensions, to_lower(extension)) != kAudioExtensions.end();
}

NameFallback title_from_file_name(const fs::path& path) {
  if (!path.has_filename()) return {};
  const std::string stem = utf8_lossy(to_text(path.stem()));
  const std::string spaced(trim(replace_all(stem, "_", " ")));
  // Skips a leading track number with its separators: "01_-_Artist_-_Title" becomes "01 - Artist -
  // Title", and the rest starts at "Artist".
  const auto start = std::ranges::find_if_not(spaced, is_track_number_char);
  const std::string_view rest = std::string_view(spaced).substr(start - spaced.begin());
  // A name made only of such characters, like "1999", stays whole as the title.
  if (rest.empty()) return {.title = stem};
  if (const auto parts = split_once(rest, " - ")) {
    return {.title = std::string(trim(parts->second)), .artist = std::string(trim(parts->first))};
  }
  return {.title = std::string(rest)};
}

std::optional<std::string> library_analyse_file(LibraryState& library, const fs::path& path,
                                                const AnalysisTarget& target) {
  const std::string text = to_text(path);
  const std::string id = track_id_for_path(text);
  auto info = file_info(path);
  if (!info) return std::nullopt;
  // Times before 1970 become 0 before they are compared and stored, so such a file still matches
  // at the next scan.
  info->modified = std::max<UnixMs>(info->modified, 0);
  {
    const auto db = library.db.lock();
    const TrackRef stored = db->tracks.find(id);
    if (stored && stored->mtime == info->modified) {
      Track refreshed = *stored;
      if (refresh_unchanged(refreshed, text, target)) db->tracks.put(std::move(refreshed));
      return id;
    }
  }

  const Probed probed = probe(path);

  {
    const auto db = library.db.lock();
    // Looked up again, since the track may have been added or edited while the file was being
    // probed; building on the earlier one would lose those edits.
    const TrackRef stored = db->tracks.find(id);
    Track track = analysed_track(stored, id, text, target, probed, *info);
    // Comes after placement, because the code is drawn from the category the track ends up in.
    if (track.code.empty()) track.code = library_next_code(*db, track.category, track.kind);
    if (!stored) track.added = library.clock.wall();
    db->tracks.put(std::move(track));
  }
  // Sent once the track is stored, so that whoever takes the id from the queue can find it.
  library.loudness_queue.send(id);
  return id;
}

}  // namespace solvane
