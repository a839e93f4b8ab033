/*
 * Checks the title given to listeners and the now-playing record, which is both stored and sent as
 * an "np" event on each change.
 */
#include "automation/now_playing.h"

#include <gmock/gmock.h>

#include "support/test_station.h"

namespace solvane {
namespace {

TEST(NowPlayingTest, TheListenerTitleJoinsWhatIsSet) {
  struct Case {
    const char* artist;
    const char* title;
    const char* expected;
  };
  // The separator appears only when both parts are set.
  for (const Case c : {Case{"Fela", "Zombie", "Fela - Zombie"}, Case{"", "Zombie", "Zombie"},
                       Case{"Fela", "", "Fela"}, Case{"", "", ""}}) {
    EXPECT_EQ(listener_title_of(Track{.title = c.title, .artist = c.artist}), c.expected);
  }
}

TEST(NowPlayingTest, AnEmptyShowTakesTheStationNameAndAShowChangeKeepsTheTrack) {
  TestStation station;
  NowPlaying now_playing;
  const Track track{.code = "HL-0042",
                    .title = "Zombie",
                    .artist = "Fela",
                    .duration = std::numeric_limits<double>::infinity()};
  // With no show and no station name the field stays empty; once a name is stored, the same call
  // uses it.
  nowplaying_update(now_playing, *station.store, station.bus, track, "", 5);
  EXPECT_EQ(now_playing.record.copy().at("show"), "") << "no station name";
  store_put(*station.store, Doc::settings, "stationName", "Radio Kestrel");
  nowplaying_update(now_playing, *station.store, station.bus, track, "", 7);
  const Json record = now_playing.record.copy();
  EXPECT_EQ(record.at("show"), "Radio Kestrel");
  // JSON has no infinity, so an endless duration is recorded as null.
  EXPECT_TRUE(record.at("duration").is_null());
  EXPECT_EQ(record.at("startedAt"), 7);
  nowplaying_set_show(now_playing, station.bus, "Morning");
  const auto sent = station.events("np");
  // Two updates and one show change, each sent once.
  ASSERT_EQ(sent.size(), 3U);
  EXPECT_EQ(sent.back().at("show"), "Morning");
  EXPECT_EQ(sent.back().at("title"), "Zombie");
  EXPECT_EQ(sent.back().at("startedAt"), 7);

  NowPlaying fresh;
  nowplaying_set_show(fresh, station.bus, "Night");
  // Without an earlier track the record holds the show alone, with no empty track fields.
  EXPECT_EQ(fresh.record.copy(), (Json{{"show", "Night"}}));
}

}  // namespace
}  // namespace solvane
