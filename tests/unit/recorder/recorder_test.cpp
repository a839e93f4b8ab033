/*
 * Checks the naming, settings and bookkeeping of a recording session without running an encoder.
 * The naming cases go from free text through a cleaned name to folder and file names, and the
 * folder cases then create directories in a temporary folder. The settings cases write to a test
 * store and read the document back, which separates what is stored from what is filled in on
 * reading. The remaining cases feed fixed frame counts and samples to the meter, the pause
 * timeline, the encoder's argument list and the session document. Expected clock times depend on
 * the process-wide local zone, so it has to be set before a name or date is formed.
 */
#include "recorder/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/local_time.h"
#include "base/text.h"
#include "recorder/settings.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;

class RecorderNames : public ::testing::Test {
 protected:
  // The expected names hold local clock times, so the zone is set once before the first case.
  // Under UTC the same instant would read 0600, as Berlin is one hour ahead in December.
  static void SetUpTestSuite() { ASSERT_TRUE(set_local_zone("Europe/Berlin")); }
  /// 07:00 on 21 December 2026 in Berlin.
  static constexpr UnixMs kSeven = 1'797'832'800'000;
};

// Characters that are not kept turn into one underscore apiece, so "Rock/Pop 100%" keeps its
// length. Dots and blanks at the ends are dropped instead, and a name with nothing left becomes
// "Recording". The row with a NUL passes its length of 5, since a plain literal would end at the
// NUL and never bring the "c" into the test. Names are cut at 80 characters.
TEST_F(RecorderNames, SafeNamesKeepLettersOfAnyScriptAndLoseTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"Morning Show: Live!", "Morning Show_ Live_"},
      {"..Late show..", "Late show"},
      {"   ", "Recording"},
      {"...", "Recording"},
      {"Café Nocturne (Live)", "Café Nocturne (Live)"},
      {"Rock/Pop 100%", "Rock_Pop 100_"},
      {"Ночной эфир", "Ночной эфир"},
      {std::string("a\\b\0c", 5), "a_b_c"},
      {std::string(100, 'x'), std::string(80, 'x')},
  };
  for (const auto& [given, safe] : cases) EXPECT_EQ(recording_safe_name(given), safe) << given;
}

// A blank name falls back to the local start time, a given one is trimmed, and 150 characters are
// cut to 100. The folder base puts the date and time in front even when the name already holds the
// time, so "0700" may stand there twice.
TEST_F(RecorderNames, SessionsAreNamedAfterTheirStartWhenGivenNoName) {
  EXPECT_EQ(recording_session_name("  ", kSeven), "Recording 0700");
  EXPECT_EQ(recording_session_name(" Breakfast ", kSeven), "Breakfast");
  EXPECT_EQ(char_count(recording_session_name(std::string(150, 'y'), kSeven)), 100U);
  EXPECT_EQ(session_folder_base("Morning Show", kSeven), "2026-12-21 0700 - Morning Show");
  EXPECT_EQ(session_folder_base("Recording 0700", kSeven), "2026-12-21 0700 - Recording 0700");
}

// The number is padded to two digits, so 3 gives "03" and files sort in track order. The session
// name is cleaned on the way in: "A: B" becomes "A_ B".
TEST_F(RecorderNames, TrackFilesAreNumberedAndFitTheFileSystem) {
  EXPECT_EQ(track_file_name(3, "Morning Show", "Guest mic", "mp3"),
            "03 Morning Show - Guest mic.mp3");
  EXPECT_EQ(track_file_name(12, "A: B", "Music & jingles", "m4a"), "12 A_ B - Music & jingles.m4a");
  // A letter of four bytes.
  std::string letters;
  // Eighty letters of four bytes make 320 bytes per name, so the limit has to be kept in bytes and
  // not in characters. A cut in the middle of a letter would leave invalid UTF-8.
  for (int i = 0; i < 80; ++i) letters += "\U0001D400";
  const std::string file = track_file_name(1, letters, letters, "flac");
  EXPECT_LE(file.size(), kLongestFileName);
  EXPECT_TRUE(file.ends_with(".flac"));
  EXPECT_TRUE(is_valid_utf8(file));
  // Up to three bytes may stay unused, because one more letter needs four. A larger gap would mean
  // that a letter was dropped without need.
  EXPECT_GT(file.size(), kLongestFileName - 4) << "as many whole characters as fit";
}

// The stem has 253 bytes and the extension adds four, 257 in all, which is too long. The cut falls
// inside the " . b" tail, and the blank and dot it exposes are then removed, so 249 letters stay.
// The extension itself is never shortened here.
TEST_F(RecorderNames, CutNamesEndInNeitherADotNorABlank) {
  const std::string stem = std::string(249, 'a') + " . b";
  EXPECT_EQ(fit_file_name(stem, ".mp3"), std::string(249, 'a') + ".mp3");
  EXPECT_EQ(fit_file_name("short. ", ""), "short. ") << "only a cut is tidied";
}

// The start time in the name has no seconds, so sessions started within one minute share a base.
// Counting begins at (2), as the first folder carries the bare name. The two parent folders do not
// exist beforehand and must be created along the way.
TEST_F(RecorderNames, ASecondSessionOfTheSameMinuteGetsAFolderOfItsOwn) {
  const TempFolder recordings;
  const fs::path inside = recordings / "not yet" / "made";
  const std::string base = session_folder_base("Morning Show", kSeven);
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    const auto folder = make_session_folder(inside, base);
    ASSERT_TRUE(folder) << folder.error();
    made.push_back(to_text(folder->filename()));
  }
  EXPECT_THAT(made,
              ElementsAre("2026-12-21 0700 - Morning Show", "2026-12-21 0700 - Morning Show (2)",
                          "2026-12-21 0700 - Morning Show (3)"));
  // A file in the way counts as taken too.
  ASSERT_TRUE(write_file(inside / (base + " (4)"), "x"));
  // (2) and (3) are folders and (4) is a plain file, so the first free name is (5).
  EXPECT_EQ(make_session_folder(inside, base)->filename(), to_path(base + " (5)"));
}

// The suffix " (2)" takes four bytes that a base of full length does not have. The base must be
// shortened by those four before the count is added; cutting afterwards would remove the count and
// give the taken name again.
TEST_F(RecorderNames, TheCountFitsWhenTheNameIsAsLongAsCanBe) {
  const TempFolder recordings;
  const std::string base = std::string(kLongestFileName, 'n');
  ASSERT_TRUE(make_session_folder(recordings.path(), base));
  const auto second = make_session_folder(recordings.path(), base);
  ASSERT_TRUE(second) << second.error();
  const std::string name = to_text(second->filename());
  EXPECT_EQ(name.size(), kLongestFileName);
  EXPECT_TRUE(name.ends_with("n (2)"));
}

// Reading fills in what is missing but does not correct numbers. An empty folder counts as none
// and gives the default, a relative one is placed below the station's folder, and an absolute one
// is used unchanged.
TEST(RecorderSettings, ReadWithTheirDefaults) {
  TestStation station;
  const Json read = recorder_settings(*station.store, station.folder.path());
  EXPECT_EQ(read, Json({{"folder", to_text(station.folder / "Recordings")},
                        {"format", "mp3"},
                        {"bitrate", 128},
                        {"multitrack", false},
                        {"tracks", nullptr},
                        {"autoScheduled", true}}));
  store_put(*station.store, Doc::recordings, "settings", {{"folder", ""}, {"bitrate", 9999}});
  EXPECT_EQ(recorder_settings(*station.store, station.folder.path())["folder"],
            to_text(station.folder / "Recordings"));
  EXPECT_EQ(recorder_settings(*station.store, station.folder.path())["bitrate"], 9999)
      << "read as stored; the start clamps it";
  // Never wherever the studio happened to be started.
  store_put(*station.store, Doc::recordings, "settings", {{"folder", "Shows"}});
  EXPECT_EQ(recorder_settings(*station.store, station.folder.path())["folder"],
            to_text(station.folder / "Shows"));
  store_put(*station.store, Doc::recordings, "settings", {{"folder", "/srv/rec"}});
  EXPECT_EQ(recorder_settings(*station.store, station.folder.path())["folder"], "/srv/rec");
}

// Integers outside the range go to the nearest limit, 1000 to 320 and 12 to 48, while -64 and the
// text "96" give the default of 128. Flags accept real booleans: 1 and "no" leave the defaults
// false and true. Tracks and folder appear in the stored form just when they were sent.
TEST(RecorderSettings, SavedInTheirStoredForm) {
  struct Case {
    Json sent;
    Json stored;
  };
  const Case cases[] = {
      {{{"format", "wav"}, {"bitrate", 1000}},
       {{"format", "mp3"}, {"bitrate", 320}, {"multitrack", false}, {"autoScheduled", true}}},
      {{{"format", "MP3"}, {"bitrate", 12}},
       {{"format", "mp3"}, {"bitrate", 48}, {"multitrack", false}, {"autoScheduled", true}}},
      {{{"format", "flac"}, {"bitrate", 128.5}, {"multitrack", true}, {"autoScheduled", false}},
       {{"format", "flac"}, {"bitrate", 128}, {"multitrack", true}, {"autoScheduled", false}}},
      {{{"format", "opus"}, {"bitrate", -64}, {"multitrack", 1}, {"autoScheduled", "no"}},
       {{"format", "opus"}, {"bitrate", 128}, {"multitrack", false}, {"autoScheduled", true}}},
      {{{"format", "aac"}, {"bitrate", "96"}, {"tracks", {"program"}}, {"folder", "/srv/rec"}},
       {{"format", "aac"},
        {"bitrate", 128},
        {"multitrack", false},
        {"autoScheduled", true},
        {"tracks", {"program"}},
        {"folder", "/srv/rec"}}},
  };
  for (const Case& c : cases) {
    // A new station per row, because saved tracks and folder outlive a save that does not mention
    // them and would leak into the next row.
    TestStation station;
    recorder_store_settings(*station.store, recorder_format_of(c.sent), c.sent);
    EXPECT_EQ(store_get(*station.store, Doc::recordings, "settings"), c.stored) << c.sent;
  }
}

// The first save has to replace a stored value that is not an object. The second sends tracks as a
// plain text instead of a list, which counts as not sent, and no folder, so both earlier values
// survive. The folder is cut from 500 to 400 characters.
TEST(RecorderSettings, KeepTracksAndFolderUnlessSentAndCutTheFolder) {
  TestStation station;
  store_put(*station.store, Doc::recordings, "settings", "not an object");
  recorder_store_settings(*station.store, "mp3",
                          {{"tracks", {"music"}}, {"folder", std::string(500, 'f')}});
  recorder_store_settings(*station.store, "mp3", {{"tracks", "music"}});
  const Json stored = store_get(*station.store, Doc::recordings, "settings");
  EXPECT_EQ(stored["tracks"], Json({"music"}));
  EXPECT_EQ(stored["folder"], std::string(400, 'f'));
}

// Marker times are frames at 48000 per second, rounded to tenths: 592320 frames are 12.34 s and
// give 12.3. The step from 0.0 to 0.1 lies at 2400 frames, exactly 0.05 s. Overview bytes are not
// linear in the level, as 0.25 gives 127 and not 63, which keeps quiet passages visible; levels
// above 1.0 stay at 255.
TEST(RecorderPieces, MarkersAndOverviews) {
  EXPECT_EQ(marker_time(592'320), 12.3);
  EXPECT_EQ(marker_time(0), 0.0);
  EXPECT_EQ(marker_time(2'398), 0.0);
  EXPECT_EQ(marker_time(2'400), 0.1);
  const std::uint8_t bytes[] = {0, 15, 16, 127, 255};
  EXPECT_EQ(overview_hex(bytes), "000f107fff");
  EXPECT_EQ(overview_byte(1.0F), 255);
  EXPECT_EQ(overview_byte(0.25F), 127);
  EXPECT_EQ(overview_byte(4.0F), 255);
  EXPECT_EQ(overview_byte(0), 0);
}

// A bucket yields its byte once it is full, so one and a half buckets give one byte. The louder
// channel decides: the quarter level on the right does not pull the 255 down.
TEST(RecorderPieces, TheMeterWritesNothingWhilePausedButKeepsTheLevel) {
  TrackMeter meter(2);
  std::string output;
  std::vector<std::uint8_t> overview;
  // One bucket and a half of full scale on the left, a quarter on the right.
  std::vector<float> samples;
  for (std::uint64_t i = 0; i < kOverviewFrames * 3 / 2; ++i) {
    samples.push_back(i % 2 == 0 ? 1.0F : -1.0F);
    samples.push_back(0.25F);
  }
  meter.take(samples, false, output, overview);
  EXPECT_EQ(output.size(), samples.size() * sizeof(float));
  EXPECT_THAT(overview, ElementsAre(255));
  EXPECT_EQ(meter.end_pass(), 1.0F);

  // The meter appends to the caller's buffer, so it is emptied here to show that the paused call
  // adds nothing.
  output.clear();
  const std::vector<float> quiet(1000, 0.5F);
  meter.take(quiet, true, output, overview);
  EXPECT_TRUE(output.empty());
  EXPECT_THAT(overview, ElementsAre(255)) << "paused frames count towards no bucket";
  // The new peak of 0.5 lies below the falling level, so the meter shows 0.6, on its way down from
  // 1.0.
  EXPECT_EQ(meter.end_pass(), 0.6F) << "the level falls from the last pass but sees the new one";
}

// Changes are stored as frame positions, alternately a pause and a resume, taken from the furthest
// frame a track has reached. Tracks that lag behind compare their own position with this list, so
// they stop and go on at the same frame. Pausing twice adds one entry, as a second one would be
// read as a resume.
TEST(RecorderPieces, APauseFallsOnTheSameFrameForEveryTrack) {
  SessionCounters session;
  session.timeline.lock()->furthest = 4800;
  session_set_paused(session, true);
  session_set_paused(session, true);
  EXPECT_TRUE(session.paused);
  // One track drained further meanwhile; the resume counts from there.
  session.timeline.lock()->furthest = 9600;
  session_set_paused(session, false);
  // A pause includes its first frame and excludes its last: 4800 to 9599 are paused, 9600 is not.
  // The search for the next change is strict, so asking from 4800 gives 9600 and not 4800 again.
  const PauseTimeline timeline = session.timeline.copy();
  EXPECT_THAT(timeline.changes, ElementsAre(4800, 9600));
  EXPECT_FALSE(timeline.paused_at(4799));
  EXPECT_TRUE(timeline.paused_at(4800));
  EXPECT_TRUE(timeline.paused_at(9599));
  EXPECT_FALSE(timeline.paused_at(9600));
  EXPECT_EQ(timeline.change_after(0), 4800U);
  EXPECT_EQ(timeline.change_after(4800), 9600U);
  EXPECT_EQ(timeline.change_after(9600), std::nullopt);

  // Paused and resumed before any track took a frame more: no pause at all.
  session_set_paused(session, true);
  session_set_paused(session, false);
  EXPECT_FALSE(session.timeline.lock()->paused_at(9600));
}

// The exact list matters because FFmpeg applies options by position: those before "-i" describe
// the raw input, those after it the output. With an empty host the station stands in as artist and
// the comment names no host.
TEST(RecorderPieces, TrackCommandsFollowTheFormat) {
  ASSERT_TRUE(set_local_zone("Europe/Berlin"));
  TrackCommandInput input{.format = "aac",
                          .channels = 1,
                          .bitrate = strip_track_bitrate(96),
                          .label = "Guest",
                          .number = 3,
                          .session_name = "Morning",
                          .host = "",
                          .station = "Radio X",
                          .started = 1'797'832'800'000,
                          .output = "/rec/03 Morning - Guest.m4a"};
  // The fragment flags write the MP4 header at the start and then short fragments of 2000000
  // microseconds, two seconds. A file whose encoder dies can so be played up to its last complete
  // fragment.
  EXPECT_THAT(
      recorder_track_command(input),
      ElementsAre("-hide_banner", "-loglevel", "error", "-nostdin", "-f", "f32le", "-ar", "48000",
                  "-ac", "1", "-i", "pipe:0", "-c:a", "aac", "-b:a", "64k", "-movflags",
                  "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "2000000",
                  "-flush_packets", "1", "-metadata", "title=Morning — Guest", "-metadata",
                  "artist=Radio X", "-metadata", "album=Morning", "-metadata",
                  "album_artist=Radio X", "-metadata", "date=2026-12-21", "-metadata",
                  "genre=Radio", "-metadata", "track=3", "-metadata",
                  "comment=Recorded 2026-12-21 07:00 on Radio X with Kestrava Solvane",
                  "/rec/03 Morning - Guest.m4a"));

  input.format = "flac";
  input.host = "Ann";
  input.channels = 2;
  const auto flac = recorder_track_command(input);
  // FLAC is lossless and takes no bitrate, although the input still carries one.
  EXPECT_EQ(std::ranges::count(flac, "-b:a"), 0);
  EXPECT_THAT(flac, ::testing::Contains("artist=Ann"));
  EXPECT_THAT(
      flac, ::testing::Contains(
                "comment=Recorded 2026-12-21 07:00 on Radio X with Kestrava Solvane · host: Ann"));
  // An unknown format such as "wav" falls back to mp3, in line with what the settings store.
  const std::pair<std::string_view, std::string_view> formats[] = {
      {"mp3", "mp3"}, {"aac", "m4a"}, {"opus", "ogg"}, {"flac", "flac"}, {"wav", "mp3"}};
  for (const auto& [format, extension] : formats) {
    EXPECT_EQ(record_format(format).extension, extension) << format;
  }
  EXPECT_EQ(strip_track_bitrate(320), 160U);
  EXPECT_EQ(strip_track_bitrate(96), 64U);
}

TEST(RecorderPieces, TheSessionFileDescribesTheSession) {
  RecordingSession session{.id = "1797832800000",
                           .name = "Morning",
                           .host = "Ann",
                           .by = "studio desk",
                           .started = 1'797'832'800'000,
                           .format = "flac",
                           .bitrate = 192,
                           .markers = {{.t = 1.5, .label = "news"}},
                           .counters = std::make_shared<SessionCounters>()};
  // 72000 frames at 48000 per second are the 1.5 seconds expected as duration.
  session.counters->frames = 72'000;
  RecordingTrack track{.label = "Program",
                       .file = "01 Morning - Program.flac",
                       .source = {.kind = TapKind::programme},
                       .tap = 5000,
                       .shared = std::make_shared<TrackShared>()};
  *track.shared->overview.lock() = {1, 254, 16};
  session.tracks.push_back(std::move(track));
  const Json expected{{"id", "1797832800000"},
                      {"name", "Morning"},
                      {"host", "Ann"},
                      {"started", 1'797'832'800'000},
                      {"ended", nullptr},
                      {"state", "recording"},
                      {"duration", 1.5},
                      {"format", "flac"},
                      {"bitrate", 192},
                      {"markers", {{{"label", "news"}, {"t", 1.5}}}},
                      {"by", "studio desk"},
                      {"tracks",
                       {{{"label", "Program"},
                         {"file", "01 Morning - Program.flac"},
                         {"kind", "program"},
                         {"overview", "01fe10"}}}}};
  // The end time is passed in both calls but is written as null while the state is "recording".
  EXPECT_EQ(session_document(session, "recording", 5), expected);
  EXPECT_EQ(session_document(session, "done", 5)["ended"], 5);
}

// Dots within a folder name are allowed, since session names may hold them, while names of dots
// and blanks alone, separators and NUL are refused. An empty folder name is accepted, an empty
// file name is not.
TEST(RecorderPieces, SessionAndTrackNamesForTheDownloadRoute) {
  for (const std::string_view dir : {"2026-12-21 0700 - Wait... what", "", "a.b"}) {
    EXPECT_TRUE(is_session_folder_name(dir)) << dir;
  }
  // The last entry gives its length, as the view would otherwise end before the NUL.
  const std::string_view refused[] = {"..", ". .", "a/b", "a\\b", std::string_view("a\0b", 3)};
  for (const std::string_view dir : refused) {
    EXPECT_FALSE(is_session_folder_name(dir)) << dir;
  }
  EXPECT_TRUE(is_track_file_name("01 A - Program.mp3"));
  for (const std::string_view file : {"", ".", "..", "../x.mp3", "a\\b"}) {
    EXPECT_FALSE(is_track_file_name(file)) << file;
  }
}

}  // namespace
}  // namespace solvane
