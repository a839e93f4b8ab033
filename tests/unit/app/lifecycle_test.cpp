/*
 * Starts the application on temporary folders and checks what app_start makes, removes and loads,
 * what the snapshot holds and what app_shutdown writes. The fixture points TMPDIR at a folder of
 * its own, so the temporary folder that a run makes for its port falls there. A test first puts
 * leftovers or settings in place, then starts, then looks at the disk or at the returned app. The
 * tests of the mixer, the snapshot and the shutdown start with no_audio.
 */
#include "app/lifecycle.h"

#include <gmock/gmock.h>
#include <stdlib.h>

#include "app/snapshot.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

struct AppStartTest : testing::Test {
  // Members are made before the body runs, so temp exists here. The 1 replaces the value that an
  // earlier test left in the environment.
  AppStartTest() { ::setenv("TMPDIR", to_text(temp.path()).c_str(), 1); }

  fs::path temp_of(std::uint16_t port) const {
    return absolute_path(temp / fmt::format("kestrava-solvane-{}", port));
  }

  TempFolder temp;
  TempFolder data;
  TempFolder assets;
};

TEST_F(AppStartTest, GivesEachPortItsOwnTemporaryFolderWithTheCardFont) {
  write_file(assets / "ZovodeDido.ttf", "font bytes");
  for (const std::uint16_t port : {8800, 8801}) {
    const auto app = app_start({.data_dir = data / std::to_string(port),
                                .assets_dir = assets.path(),
                                .studio_port = port});
    ASSERT_TRUE(app) << app.error();
    EXPECT_EQ((*app)->temp_dir, temp_of(port));
    // The asset arrives under another name, card.ttf.
    EXPECT_EQ(read_file(temp_of(port) / "card.ttf"), "font bytes");
  }
}

TEST_F(AppStartTest, RemovesWhatAnEarlierRunOfThePortLeftInItsTemporaryFolder) {
  const fs::path secret = temp_of(8800) / "output-x.secret";
  const fs::path segment = temp_of(8800) / "hls" / "old.ts";
  make_folders(segment.parent_path());
  write_file(secret, "password=hackme", FileAccess::owner_only);
  write_file(segment, "");
  // No port is given, so the run takes the default one, 8800, whose folder was filled above.
  const auto app = app_start({.data_dir = data.path(), .assets_dir = assets.path()});
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(path_exists(secret));
  EXPECT_FALSE(path_exists(segment));
}

TEST_F(AppStartTest, RemovesTheStandInTemporaryFoldersThatEarlierRunsOfThePortLeft) {
  const auto stand_in = [&](std::uint16_t port, std::string_view random) {
    return absolute_path(temp / fmt::format("kestrava-solvane-{}-{}", port, random));
  };
  // Both ports get a leftover, but the run below is for 8800: the folder of 8801 may belong to
  // another studio and must stay.
  for (const std::uint16_t port : {8800, 8801}) {
    make_folders(stand_in(port, "0123456789abcdef"));
    write_file(stand_in(port, "0123456789abcdef") / "output-x.secret", "password=hackme",
               FileAccess::owner_only);
  }
  TempFolder elsewhere;
  write_file(elsewhere / "keep", "");
  fs::create_directory_symlink(elsewhere.path(), stand_in(8800, "fedcba9876543210"));
  // The usual name taken by a file, so that this run makes a stand-in of its own.
  write_file(temp_of(8800), "");

  const auto app = app_start({.data_dir = data.path(), .assets_dir = assets.path()});
  ASSERT_TRUE(app) << app.error();
  EXPECT_FALSE(path_exists(stand_in(8800, "0123456789abcdef")));
  EXPECT_TRUE(path_exists(stand_in(8801, "0123456789abcdef") / "output-x.secret"));
  EXPECT_TRUE(path_exists(elsewhere / "keep")) << "a link is not followed";
  EXPECT_TRUE(is_folder((*app)->temp_dir));
}

TEST_F(AppStartTest, GoesOnWithoutTheCardFont) {
  // The data folder serves as the assets folder too, and it holds no font.
  const auto app = app_start({.data_dir = data.path(), .assets_dir = data.path()});
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(is_folder(temp_of(8800)));
  EXPECT_FALSE(path_exists(temp_of(8800) / "card.ttf"));
}

TEST_F(AppStartTest, FailsOnlyWhenTheDataFolderCannotBeMade) {
  // A file stands where the folder should be, so the folder cannot be made.
  write_file(data / "file", "");
  const auto app = app_start({.data_dir = data / "file", .assets_dir = assets.path()});
  ASSERT_FALSE(app);
  EXPECT_THAT(app.error(), testing::StartsWith("Cannot create data folder: "));
  EXPECT_FALSE(path_exists(temp_of(8800))) << "nothing else was made";
}

TEST_F(AppStartTest, PutsTheStoredStripsAndBusesIntoTheMixer) {
  // The second strip has a number for its id and no name. It is dropped alone: the first strip and
  // the mix of the same document still count.
  write_file(data / "settings.json",
             R"({"micStrips": [{"id": "host", "name": "Host"}, {"id": 5}], "mix": {"music": -6}})");
  const auto app =
      app_start({.data_dir = data.path(), .assets_dir = assets.path(), .no_audio = true});
  ASSERT_TRUE(app) << app.error();
  const auto strips = mixer_strips(*(*app)->mixer);
  ASSERT_EQ(strips.size(), 1U);
  EXPECT_EQ(strips[0].name, "Host");
  EXPECT_EQ((*app)->mixer->state.lock()->mix.music, -6);
}

TEST_F(AppStartTest, TheSnapshotCarriesEveryPartOfTheStudio) {
  write_file(data / "settings.json", R"({"autoDj": {"enabled": "no"}})");
  const auto app =
      app_start({.data_dir = data.path(), .assets_dir = assets.path(), .no_audio = true});
  ASSERT_TRUE(app) << app.error();
  const Json snapshot = studio_snapshot(**app);
  for (const char* key :
       {"rundown",      "mode",     "paused",  "current", "decks",    "cue",     "cueHeard",
        "show",         "liveShow", "autoDj",  "strips",  "stripIdx", "mix",     "master",
        "masterPreset", "talkover", "devices", "audio",   "outputs",  "remotes", "server",
        "cartsPlaying", "np",       "djs",     "mics",    "phones"}) {
    EXPECT_TRUE(snapshot.contains(key)) << key;
  }
  // Nothing is loaded yet, and each of the three decks still has its place in the list, as null.
  EXPECT_EQ(snapshot.at("decks"), Json::array({nullptr, nullptr, nullptr}));
  EXPECT_EQ(snapshot.at("autoDj"), true) << "a setting that is no flag reads as on";
}

TEST_F(AppStartTest, ShutdownWritesEveryDocumentChangedOrNot) {
  const auto app =
      app_start({.data_dir = data.path(), .assets_dir = assets.path(), .no_audio = true});
  ASSERT_TRUE(app) << app.error();
  // Written behind the store's back after the start. A shutdown that wrote only the documents it
  // knows to have changed would leave this text in place.
  constexpr std::string_view kOutdated = R"({"outdated": true})";
  for (std::size_t doc = 0; doc < kDocCount; ++doc) {
    write_file(data / document_file_name(static_cast<Doc>(doc)), kOutdated);
  }
  app_shutdown(**app);
  for (std::size_t doc = 0; doc < kDocCount; ++doc) {
    const std::string name = document_file_name(static_cast<Doc>(doc));
    // A file that cannot be read counts as outdated, so a missing document fails the test as well.
    EXPECT_NE(read_file(data / name).value_or(std::string(kOutdated)), kOutdated) << name;
  }
}

}  // namespace
}  // namespace solvane
