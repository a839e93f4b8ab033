/*
 * Checks how commercial breaks get into the rundown and when they start. Some tests hand a
 * ready-made break to ads_air_break, which puts a note and the spots behind the item on air.
 * Others book breaks in the ads document and let ads_air_due_breaks compare them with the
 * fixture's clock, so that a break airs, is logged as missed or is left alone. The outcome is read
 * from the rundown, the as-run log, the station log and the list of fired breaks. Moving the clock
 * between calls is what makes a further break due.
 */
#include "automation/ad_breaks.h"

#include "ads/firing.h"
#include "automation/playout_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;

// The fixture's clock starts at 2026-05-28 20:26:40 UTC.
const Date kToday(2026, 5, 28);

struct AdBreaksTest : PlayoutTest {
  AdBreaksTest() {
    set_local_zone("UTC");
    add_track("song", TrackKind::music, 180);
    for (const char* spot : {"s1", "s2", "s3"}) add_track(spot, TrackKind::advert, 30);
    // add_track has already stored this spot with 30 s, so the changed length must be put into the
    // library again. With it a break lasts 30 + 30 + 29.6 = 89.6 s, which the note shows rounded
    // as 1:30.
    tracks["s3"].duration = 29.6;
    library.db.lock()->tracks.put(tracks["s3"]);
  }
  /// The zone of the other tests in this program.
  ~AdBreaksTest() override { set_local_zone("UTC"); }

  PlannedBreak planned(ClockTime time, std::string timing = "soft") {
    // The id is the date and the time without separators, as in 20260528-1015 for 10:15, and comes
    // back as the breakId of the spots.
    PlannedBreak planned{.id = fmt::format("20260528-{:02}{:02}", time.hour, time.minute),
                         .timing = std::move(timing),
                         .date = kToday,
                         .time = time};
    for (const char* spot : {"s1", "s2", "s3"}) {
      planned.spots.push_back({.campaign = "camp",
                               .client_id = "client",
                               .track_id = spot,
                               .title = tracks[spot].title,
                               .length = tracks[spot].duration});
    }
    return planned;
  }

  /// A song on air from the playout's own rundown.
  void song_on_air() {
    // The order matters: play_next loads a deck, the engine run takes the load, and the test then
    // sets primed by hand before the deck step puts the song on air. Afterwards nothing is
    // pending, which the tests of soft and hard breaks start from.
    auto automation = playout.state.lock();
    automation->rundown.push_back(rundown_item_from_json("song"));
    ASSERT_TRUE(automation_play_next(*automation, links, "manual", std::nullopt, 0));
    engine.run();
    for (const auto& status : loads) status->primed = true;
    automation_deck_step(*automation, links);
    engine.run();
  }

  std::vector<std::string> rundown() {
    std::vector<std::string> shown;
    // A note is shown by its text and any other item by its track and state. This helper takes the
    // lock itself, so the tests call it while they hold none.
    for (const Item& item : playout.state.lock()->rundown) {
      shown.push_back(item.type == "note" ? item.text : item.track_id + " " + item.state);
    }
    return shown;
  }

  /// Breaks at these minutes of an hour, and one campaign booking a spot in each.
  void book_breaks_at(const std::vector<int>& minutes, int hour = 20) {
    store_edit(*station.store, Doc::ads, [&](Json& ads) {
      ads["breaks"] = Json::array();
      for (const int minute : minutes) {
        ads["breaks"].push_back({{"hours", {hour}}, {"minute", minute}, {"timing", "soft"}});
      }
      // perDay equals the number of breaks, which lets the one campaign fill them all. Its dates
      // span both days that the clock is set to, 8 March and 28 May.
      ads["campaigns"] = {{{"id", "camp"},
                           {"clientId", "client"},
                           {"spots", {"s1"}},
                           {"perDay", minutes.size()},
                           {"start", "2026-01-01"},
                           {"end", "2026-12-31"}}};
    });
  }

  Playout playout{links};
  Commercials commercials;
};

TEST_F(AdBreaksTest, ABreakIsQueuedBehindASoftItem) {
  song_on_air();
  playout.state.lock()->rundown.push_back(rundown_item_from_json("song"));
  ads_air_break(playout, planned({10, 15}), "ad");
  EXPECT_THAT(rundown(), ElementsAre("song playing", "AD BREAK 10:15 · 3 spot(s) · 1:30",
                                     "s1 queued", "s2 queued", "s3 queued", "song queued"));
  const auto automation = playout.state.lock();
  EXPECT_FALSE(automation->pending) << "a soft break waits for the song";
  const Item& spot = automation->rundown[2];
  EXPECT_EQ(spot.source, "ad");
  // breakAt is the planned time in milliseconds: 10:15 is 10 h 11 min 40 s before the clock's
  // start, so 1,780,000,000 s less 36,700 s.
  EXPECT_EQ(spot.ad, Json({{"campaignId", "camp"},
                           {"clientId", "client"},
                           {"breakId", "20260528-1015"},
                           {"breakAt", 1'779'963'300'000}}));
  // The note has the fixed source "ads", while the spots carry the source given by the caller.
  EXPECT_EQ(automation->rundown[1].source, "ads");
  EXPECT_EQ(automation->rundown[1].uid.size(), 12);
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Commercial break 10:15 queued — 3 spot(s)"));
  EXPECT_TRUE(station.changed);
}

TEST_F(AdBreaksTest, AHardBreakCutsInOnlyInAutoMode) {
  song_on_air();
  playout.state.lock()->mode = "assist";
  ads_air_break(playout, planned({10, 15}, "hard"), "ad");
  EXPECT_FALSE(playout.state.lock()->pending);

  playout.state.lock()->mode = "auto";
  ads_air_break(playout, planned({10, 45}, "hard"), "ad");
  {
    // pending holds the fade until the new deck is primed and the deck step has run; the Fade to 0
    // is then among the commands the engine got. The block gives the lock back before the engine's
    // commands are looked at.
    const auto automation = playout.state.lock();
    ASSERT_TRUE(automation->pending);
    EXPECT_FLOAT_EQ(automation->pending->fade_out, 1.2F);
    EXPECT_EQ(automation->decks[*automation->current_deck]->track.id, "s1");
    engine.run();
    for (const auto& status : loads) status->primed = true;
    automation_deck_step(*automation, links);
    engine.run();
  }
  const auto fades = engine.of_type<Fade>();
  ASSERT_FALSE(fades.empty());
  EXPECT_FLOAT_EQ(fades.back()->seconds, 1.2F);
  EXPECT_EQ(fades.back()->target, 0);
}

TEST_F(AdBreaksTest, ABreakStartsWhenNothingPlays) {
  // The break is soft, but with no item on air there is nothing to wait for. The note is at index
  // 0, so the first spot is at index 1.
  ads_air_break(playout, planned({10, 15}), "ad-manual");
  const auto automation = playout.state.lock();
  ASSERT_TRUE(automation->pending);
  EXPECT_EQ(automation->rundown[1].state, "playing");
  EXPECT_EQ(automation->rundown[1].source, "ad-manual");
}

TEST_F(AdBreaksTest, DueBreaksAirOnceAndLateOnesAreMissed) {
  // Lateness is counted in whole minutes of the clock, so at 20:26:40 the break of 20:16 is 10
  // minutes late, which still airs by default, and that of 20:15 is 11, which does not.
  book_breaks_at({15, 16, 27, 30});
  ASSERT_TRUE(ads_claim_break(commercials, "20260528-2030", false)) << "fired by hand";
  ads_air_due_breaks(playout, commercials);
  // 20:16 is 10 min 40 s late and airs; 20:15 is 11 min 40 s late and is missed.
  EXPECT_THAT(rundown(), ElementsAre("AD BREAK 20:16 · 1 spot(s) · 0:30", "s1 playing"));
  const auto missed = asrun();
  ASSERT_EQ(missed.size(), 1);
  EXPECT_EQ(missed[0]["status"], "missed");
  // A missed break is logged at its planned time, 20:15:00, not at the time it was noticed.
  EXPECT_EQ(missed[0]["t"], 1'780'000'000'000 - 11 * 60'000 - 40'000);
  EXPECT_EQ(missed[0]["ad"]["breakId"], "20260528-2015");
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Commercial break 20:15 was missed (studio was off)"));

  ads_air_due_breaks(playout, commercials);
  EXPECT_EQ(rundown().size(), 2) << "each break is handled once";
  clock.advance(19'900ms);
  ads_air_due_breaks(playout, commercials);
  EXPECT_EQ(rundown().size(), 2) << "20:27 is not due at 20:26:59.9";
  // This makes it 20:27:00.0 exactly, and a break is due from its first instant. It adds two
  // lines, the note and one spot.
  clock.advance(100ms);
  ads_air_due_breaks(playout, commercials);
  EXPECT_EQ(rundown().size(), 4);
  clock.advance(5min);
  ads_air_due_breaks(playout, commercials);
  EXPECT_EQ(rundown().size(), 4) << "20:30 was fired by hand";

  // Missed breaks are listed with the aired ones, which keeps them from being handled again. The
  // claim made by hand, with false as its last argument, left no entry here.
  EXPECT_EQ(store_get(*station.store, Doc::ads, "fired"),
            Json({{"2026-05-28", {"20260528-2015", "20260528-2016", "20260528-2027"}}}));
}

TEST_F(AdBreaksTest, LateMinutesDecideWhatStillAirs) {
  book_breaks_at({15});
  store_put(*station.store, Doc::ads, "lateMinutes", 90);
  // At 11 minutes late, this break would be missed under the default limit.
  ads_air_due_breaks(playout, commercials);
  EXPECT_EQ(rundown().size(), 2) << "90 counts as 60";
}

TEST_F(AdBreaksTest, ZeroLateMinutesMissesABreakAMinuteLate) {
  book_breaks_at({25, 26});
  // A negative limit counts as zero. The break of 20:26 is 40 s late but still within its own
  // minute, so it airs.
  store_put(*station.store, Doc::ads, "lateMinutes", -5);
  ads_air_due_breaks(playout, commercials);
  EXPECT_THAT(rundown(), ElementsAre("AD BREAK 20:26 · 1 spot(s) · 0:30", "s1 playing"));
  EXPECT_EQ(asrun().size(), 1) << "20:25 is a minute late";
}

TEST_F(AdBreaksTest, ABreakInTheSkippedHourIsMissedIntoTodaysLog) {
  set_local_zone("America/New_York");
  book_breaks_at({30}, 2);
  // 2026-03-08 03:00:10 in New York: the clocks went from 02:00 to 03:00.
  const UnixMs after_the_change = 1'772'953'210'000;
  // The step is negative, since the fixture's clock starts in May and this day is in March.
  clock.advance(std::chrono::milliseconds(after_the_change - clock.wall()));
  ads_air_due_breaks(playout, commercials);
  EXPECT_TRUE(rundown().empty()) << "half an hour late by the clock on the wall";
  const auto missed = asrun();
  ASSERT_EQ(missed.size(), 1);
  // 02:30 does not exist on this day, so breakAt is 0. The entry takes the current time instead,
  // which puts it into the log file of 8 March.
  EXPECT_EQ(missed[0]["t"], after_the_change);
  EXPECT_EQ(missed[0]["ad"]["breakAt"], 0);
  EXPECT_EQ(missed[0]["ad"]["breakId"], "20260308-0230");
  EXPECT_EQ(files_named(station.logger.asrun_dir, "2026-03-08").size(), 1);
}

}  // namespace
}  // namespace solvane
