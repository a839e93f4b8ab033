#pragma once

// What the media library knows. Positions and lengths are in seconds.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/enum_names.h"

namespace solvane {

enum class TrackKind { music, jingle, sweeper, id, advert, podcast, bed, voice, news, other };
inline constexpr EnumNames<TrackKind, 10> kTrackKindNames{
    {"music", "jingle", "sweeper", "id", "advert", "podcast", "bed", "voice", "news", "other"}};

/// Idents, jingles, sweepers and adverts: the short items between the programme's tracks.
constexpr bool track_kind_is_short(TrackKind kind) {
  return kind == TrackKind::id || kind == TrackKind::jingle || kind == TrackKind::sweeper ||
         kind == TrackKind::advert;
}

/// The loudness of a track whose measurement failed. It counts as measured.
inline constexpr double kUnmeasurableLufs = -99;

/// The most trim that reaches the engine. A track may store more, but a gain of thousands of
/// decibels would overflow the programme chain's filters.
inline constexpr double kMostEngineGainDb = 60;

/// The trim to load a track or a cart with.
constexpr double engine_gain_db(double stored_gain_db) {
  return stored_gain_db < kMostEngineGainDb ? stored_gain_db : kMostEngineGainDb;
}

/// Of a folder or a category, in characters.
inline constexpr std::size_t kLongestLibraryName = 80;

/// One audio file.
struct Track {
  /// Made from the path; how everything else in the studio refers to the track.
  std::string id;
  /// The permanent number that people use, such as "HL-0042".
  std::string code;
  /// For `to_path`: it need not be valid UTF-8.
  std::string path;
  /// Nothing for a file imported on its own, and after its folder was removed.
  std::optional<std::string> folder_id;
  TrackKind kind = TrackKind::music;
  std::string category;
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::string year;
  double duration = 0;
  double cue_in = 0;
  /// 0 plays to the end of the file.
  double cue_out = 0;
  double intro = 0;
  /// The operator's trim, on top of the automatic levelling.
  double gain_db = 0;
  /// Integrated loudness and sample peak in dBFS; nothing until measured.
  std::optional<double> lufs;
  std::optional<double> peak;
  std::uint64_t plays = 0;
  /// 0 means never.
  UnixMs last_played = 0;
  UnixMs added = 0;
  /// Of the file when it was last analysed.
  UnixMs mtime = 0;
  std::uint64_t size = 0;
  /// The file was gone when its folder was last scanned.
  bool missing = false;
  /// Its folder was removed. The record stays for its code and history, but is not listed.
  bool detached = false;
  bool playable = false;
};

/// A media folder, with the kind and category that its new tracks get.
struct Folder {
  std::string id;
  std::string path;
  std::string name;
  TrackKind kind = TrackKind::music;
  std::string category;
  UnixMs added = 0;
};

struct Category {
  std::string name;
  /// Of the ID codes of its tracks.
  std::string prefix;
  std::string color;
  TrackKind kind = TrackKind::music;
  std::int32_t order = 0;
};

/// A track as it was at one moment. It can be kept and read without any lock.
using TrackRef = std::shared_ptr<const Track>;

/// Every track, by id. A record is never changed in place but replaced, so a copy of `all()` is a
/// consistent picture of the whole library that costs only a pointer per track.
class TrackTable {
 public:
  /// Null when there is none.
  TrackRef find(const std::string& id) const;
  /// In the order in which they were first put.
  const std::vector<TrackRef>& all() const { return tracks_; }

  /// Adds the track, or replaces the one with its id. Replacing is allowed in a loop over `all()`,
  /// and ends the life of the element that it replaces.
  void put(Track track);

  /// Replaces a track by a copy that `change` has edited, and gives that copy.
  template <class Change>
  TrackRef edit(const Track& track, Change change) {
    auto edited = std::make_shared<Track>(track);
    change(*edited);
    return tracks_[positions_.at(edited->id)] = edited;
  }

 private:
  std::vector<TrackRef> tracks_;
  std::unordered_map<std::string, std::size_t> positions_;
};

struct LibDb {
  /// In the order in which they were added.
  std::vector<Folder> folders;
  TrackTable tracks;
  /// By name.
  std::map<std::string, Category> categories;
  /// The last number given out for each prefix.
  std::map<std::string, std::uint32_t> counters;

  /// Null when there is none.
  Folder* find_folder(std::string_view id);
};

}  // namespace solvane
