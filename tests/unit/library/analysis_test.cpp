/*
 * Checks how audio files are recognised, named, found on disk and turned into library tracks. The
 * first tests work on paths alone, and the walk runs over a real temporary folder. The analysis
 * and scan tests go through Library, which joins a loaded state with a test station, a clock set
 * by hand and a media folder. Analysis writes tracks into the state's database and fills its
 * loudness queue; the tests read both back, together with the events that scans send. Scans run on
 * the test's own thread except in the last test, which starts the library's threads and waits for
 * their events.
 */
#include "library/analysis.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "library/scan.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::UnorderedElementsAre;

TEST(AudioPath, GoesByTheExtensionInAnyCase) {
  for (const char* const name : {"Song.MP3", "song.Flac", "a.b.wav", "x.oga", "x.caf", "x.AIFF"}) {
    EXPECT_TRUE(is_audio_path(fs::path("/m") / name)) << name;
  }
  // A leading dot begins a name and not an extension in std::filesystem, so ".mp3" has none. The
  // last name ends in a byte that is not UTF-8, which has to give a plain no.
  for (const char* const name :
       {"song.mp3.txt", "song", "song.wma", ".mp3", "..", "song.", "song.\xff"}) {
    EXPECT_FALSE(is_audio_path(fs::path("/m") / name)) << name;
  }
}

TEST(NameFallback, DropsTrackNumbersAndSplitsArtistFromTitle) {
  // The number goes first, then the name is split at the first " - ", so what follows a second one
  // stays in the title. "2024" is kept because nothing else would be left, while a digit that
  // begins an artist's name is dropped like a track number. Underscores become spaces, and a byte
  // that is not UTF-8 becomes U+FFFD, the three bytes ef bf bd.
  const struct {
    const char* name;
    const char* artist;
    const char* title;
  } cases[] = {
      {"01 - Artist - Title.mp3", "Artist", "Title"},
      {"07_Morning_Jingle.wav", "", "Morning Jingle"},
      {"2024.mp3", "", "2024"},
      {"2Pac - Changes.mp3", "Pac", "Changes"},
      {"  One - Two - Three .flac", "One", "Two - Three"},
      {".hidden", "", "hidden"},
      {"Bad \xff name.ogg", "", "Bad \xef\xbf\xbd name"},
  };
  for (const auto& [name, artist, title] : cases) {
    const NameFallback fallback = title_from_file_name(fs::path("/m") / name);
    EXPECT_EQ(fallback.artist, artist) << name;
    EXPECT_EQ(fallback.title, title) << name;
  }
  // A path that ends in a slash has an empty file name, which gives an empty title.
  EXPECT_EQ(title_from_file_name("/m/").title, "");
}

// Paths are made relative by their text alone, without resolving links, so a file reached through
// a link would show up under the link's name.
std::vector<std::string> walked(const fs::path& folder) {
  std::vector<std::string> found;
  walk_audio_files(folder, [&](const fs::path& path) {
    found.push_back(to_text(path.lexically_relative(folder)));
  });
  return found;
}

TEST(FolderWalk, FindsAudioTwelveLevelsDownAndSurvivesLinkLoops) {
  TempFolder media;
  fs::path deep = media.path();
  for (int level = 1; level <= 13; ++level) {
    // File n lies below n - 1 folders named "d": 12.mp3 has eleven above it and is the last one
    // found, 13.mp3 has twelve and is out of reach.
    write_file(deep / fmt::format("{}.mp3", level), "");
    deep /= "d";
    make_folders(deep);
  }
  write_file(media / ".hidden.mp3", "");
  write_file(media / "notes.txt", "");
  make_folders(media / ".cache");
  write_file(media / ".cache" / "cached.ogg", "");
  write_file(media / "na\xffme.wav", "");
  // This link leads back to the top, so a walk that followed it would meet every file again. The
  // next one has no target and must not end the walk early.
  fs::create_directory_symlink(media.path(), media / "d" / "back");
  fs::create_directory_symlink(media / "nowhere", media / "dangling");

  const std::vector<std::string> found = walked(media.path());
  // Twelve numbered files, the one in .cache and the one with the odd byte make fourteen. That
  // leaves no place for .hidden.mp3, although a hidden folder is entered.
  EXPECT_EQ(found.size(), 14U);
  EXPECT_THAT(found, testing::Contains("d/d/d/d/d/d/d/d/d/d/d/12.mp3"));
  EXPECT_THAT(found, testing::Not(testing::Contains("d/d/d/d/d/d/d/d/d/d/d/d/13.mp3")));
  EXPECT_THAT(found, testing::Contains(".cache/cached.ogg"));
  EXPECT_THAT(found, testing::Contains("na\xffme.wav"));
}

// The state is built from the station's store and notifier and from the clock, so it is declared
// after them and destroyed before them.
struct Library {
  TestStation station;
  ManualClock clock;
  std::unique_ptr<LibraryState> state = library_load(*station.store, station.notifier, clock);
  TempFolder media;

  // Returns a copy, which later edits do not reach, so tests fetch the track again after each
  // analysis. The id must exist, as the result is not checked.
  Track track(const std::string& id) const { return *library_track_by_id(*state, id); }
  // Counting empties the queue, so each call gives what was queued since the one before.
  std::size_t queued() {
    std::size_t count = 0;
    while (state->loudness_queue.try_receive()) ++count;
    return count;
  }
};

// Counts from now, so a file written a moment ago gets a clearly different time without waiting
// and without a change of its size.
void set_mtime(const fs::path& path, int seconds) {
  fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
}

TEST(FileAnalysis, KeepsWhatOperatorsSetWhenTheFileComesBack) {
  Library library;
  const fs::path file = library.media / "01 - Some One - Some Song.mp3";
  write_file(file, "not audio");
  const AnalysisTarget folder_a{.folder_id = "a", .kind = TrackKind::music, .category = "Hits"};
  const auto id = library_analyse_file(*library.state, file, folder_a);
  ASSERT_TRUE(id);
  Track track = library.track(*id);
  EXPECT_EQ(track.code, "HT-0001");
  EXPECT_EQ(track.title, "Some Song");
  EXPECT_EQ(track.artist, "Some One");
  EXPECT_EQ(track.duration, 0);
  EXPECT_FALSE(track.playable) << "a file that does not open cannot play";
  EXPECT_EQ(track.added, library.clock.wall());
  EXPECT_EQ(library.queued(), 1U);

  // Sets lufs as if measuring had finished and missing as if the file had gone, so the next
  // analysis shows what it leaves alone and what it resets.
  library.state->db.lock()->tracks.edit(track, [](Track& edited) {
    edited.kind = TrackKind::jingle;
    edited.category = "Own";
    edited.cue_in = 2;
    edited.lufs = -12;
    edited.missing = true;
  });
  library_analyse_file(*library.state, file, folder_a);
  track = library.track(*id);
  EXPECT_EQ(track.kind, TrackKind::jingle) << "a rescan keeps an edited kind";
  EXPECT_EQ(track.category, "Own");
  EXPECT_FALSE(track.missing);
  EXPECT_EQ(library.queued(), 0U) << "an unchanged file is not measured again";

  set_mtime(file, 10);
  // An empty target names no folder, as for an import. The new file time alone makes the file
  // count as changed: its loudness is dropped and queued again, but the cue point stays.
  library_analyse_file(*library.state, file, {});
  track = library.track(*id);
  EXPECT_EQ(track.folder_id, "a") << "an import keeps the folder of a changed file";
  EXPECT_EQ(track.category, "Own");
  EXPECT_EQ(track.code, "HT-0001");
  EXPECT_EQ(track.cue_in, 2);
  EXPECT_FALSE(track.lufs) << "to be measured again";
  EXPECT_EQ(library.queued(), 1U);

  const AnalysisTarget folder_b{.folder_id = "b", .kind = TrackKind::bed, .category = "Beds"};
  library_analyse_file(*library.state, file, folder_b);
  track = library.track(*id);
  EXPECT_EQ(track.folder_id, "b") << "found in another folder, it takes that folder's";
  EXPECT_EQ(track.kind, TrackKind::bed);
  EXPECT_EQ(track.category, "Beds");
  EXPECT_EQ(track.code, "HT-0001");
}

TEST(FileAnalysis, RefreshesThePathOfAnUnchangedFile) {
  Library library;
  const fs::path file = library.media / "song.mp3";
  write_file(file, "x");
  const auto id = library_analyse_file(*library.state, file, {});
  const Track stored = library.track(*id);
  // The edit changes the path but not the id. The next analysis works out the same id from the
  // real path, finds this track and puts the path right.
  library.state->db.lock()->tracks.edit(stored,
                                        [](Track& edited) { edited.path = "/OLD/SONG.MP3"; });
  library_analyse_file(*library.state, file, {});
  EXPECT_EQ(library.track(*id).path, to_text(file));
  EXPECT_FALSE(library_analyse_file(*library.state, library.media / "gone.mp3", {}));
}

TEST(FolderScan, MarksGoneFilesMissingAndFoundOnesNot) {
  Library library;
  for (const char* const name : {"a.mp3", "b.mp3", "sub/c.mp3"}) {
    make_folders((library.media / name).parent_path());
    write_file(library.media / name, "x");
  }
  library.state->db.lock()->folders.push_back(
      {.id = "f", .path = to_text(library.media.path()), .category = "Hits"});
  // No folder id means every folder. The progress event read below is the last one, where done has
  // reached the total.
  library_scan_folder(*library.state, std::nullopt);
  const auto tracks = library_tracks(*library.state);
  ASSERT_EQ(tracks.size(), 3U);
  EXPECT_EQ(library.station.events("library:progress").back(),
            json_literal(R"({"done": 3, "total": 3})"));
  EXPECT_EQ(library.station.events("library:changed").back(), json_literal(R"({"total": 3})"));

  remove_path(library.media / "sub");
  library_scan_folder(*library.state, "f");
  std::vector<std::pair<std::string, bool>> missing;
  for (const TrackRef& track : library_tracks(*library.state)) {
    missing.emplace_back(to_text(to_path(track->path).filename()), track->missing);
  }
  EXPECT_THAT(missing, UnorderedElementsAre(std::pair("a.mp3", false), std::pair("b.mp3", false),
                                            std::pair("c.mp3", true)));
  EXPECT_FALSE(library.state->scanning);
}

TEST(FolderScan, RequestsDuringAScanBecomeOneScanOfEverything) {
  // Both folders point at the same 200 files, so a scan of one reports 200 and a scan of both 400.
  // That total tells which folders the second scan covered.
  Library library;
  for (int file = 0; file < 200; ++file)
    write_file(library.media / fmt::format("{}.mp3", file), "x");
  for (const char* const id : {"a", "b"}) {
    library.state->db.lock()->folders.push_back({.id = id, .path = to_text(library.media.path())});
  }
  library_start_threads(*library.state);
  const auto scans = [&] { return library.station.events("library:changed").size(); };

  library_request_scan(*library.state, "a");
  // This request and the next arrive while the scan of "a" is at work. They are merged, so three
  // requests give two change events.
  library_request_scan(*library.state, "b");
  library_request_scan(*library.state, std::nullopt);
  ASSERT_TRUE(eventually([&] { return scans() == 2; }));
  // Sent once the merged scan has reported, so it gets a scan of its own. Had the merged requests
  // run one by one, there would be more than three events in the end.
  library_request_scan(*library.state, "a");
  ASSERT_TRUE(eventually([&] { return scans() >= 3; }));
  const auto changed = library.station.events("library:changed");
  EXPECT_EQ(changed.size(), 3U);
  EXPECT_EQ(changed[1], json_literal(R"({"total": 400})")) << "the second covers both folders";
}

}  // namespace
}  // namespace solvane
