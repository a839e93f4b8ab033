/*
 * Runs the actions of scheduled events against the playout automation, with a clock moved by hand.
 * ScheduledTest calls one action directly, giving its lateness in seconds, and looks at the
 * rundown, the loaded decks and the announced shows. DutiesTest works one level up: it fills a
 * scheduler, repeats the firing pass as time moves on or runs recovery after a start, and records
 * which outputs, lines and recordings were switched. It keeps its automation inside a Playout
 * behind a lock, separate from the plain state the first group uses, though both feed the same
 * fake engine.
 */
#include "automation/scheduled.h"

#include <gmock/gmock.h>

#include "base/local_time.h"
#include "playout_fixture.h"

namespace solvane {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Not;

struct ScheduledTest : PlayoutTest {
  /// An event whose one occurrence is `offset_ms` from now.
  Event event_at(UnixMs offset_ms, Json fields) {
    // An event stores its date and time of day apart, in local time and whole seconds, so the
    // offset is applied before formatting; this also carries an offset past midnight into the
    // right date.
    const UnixMs at = clock.wall() + offset_ms;
    fields["startDate"] = format_local(at, "%Y-%m-%d");
    fields["time"] = format_local(at, "%H:%M:%S");
    return event_from_json(fields, clock.wall());
  }

  Event event(Json fields) { return event_at(0, std::move(fields)); }

  void save_playlist(const std::string& id, std::vector<std::string> track_ids) {
    Json items = Json::array();
    for (const auto& track : track_ids) items.push_back({{"type", "track"}, {"trackId", track}});
    // This writes the whole "items" value, which then holds this one playlist.
    store_put(*station.store, Doc::playlists, "items", Json{{id, {{"id", id}, {"items", items}}}});
  }

  bool run(const Event& event, double lateness = 0, bool resume = false) {
    // The result tells whether the occurrence is already over, so that nothing of it is left to
    // play. The callback gathers the show names announced on the way.
    const bool over =
        schedule_run_action(state, links, event, lateness, resume,
                            [this](std::string_view show) { shows.emplace_back(show); });
    engine.run();
    return over;
  }

  /// Starts a song on air.
  void on_air(const std::string& id) {
    queue(id);
    // Starting only loads the deck; the tick after priming lets it play. This leaves one entry in
    // loads, which the tests' later counts include.
    ASSERT_TRUE(next("manual"));
    prime_and_tick();
  }

  std::vector<std::string> rundown_tracks() const {
    std::vector<std::string> ids;
    for (const Item& item : state.rundown)
      ids.push_back(item.type == "stop" ? "STOP" : item.track_id);
    return ids;
  }

  std::vector<std::string> shows;
};

TEST_F(ScheduledTest, SoftTrackFollowsTheSongOnAirAndReplacesAutoDjPicks) {
  add_track("song");
  add_track("news", TrackKind::news, 60);
  on_air("song");
  // The auto flag marks a pick of the auto DJ. It gives way to the event, unlike the item queued
  // by hand in the queue-mode test.
  queue({{"type", "track"}, {"trackId", "song"}, {"auto", true}});
  run(event({{"action", "track"}, {"target", "news"}}));
  EXPECT_THAT(rundown_tracks(), ElementsAre("song", "news"));
  EXPECT_EQ(state.decks[*state.current_deck]->track.id, "song") << "the song plays on";
  EXPECT_EQ(state.show, "") << "a track without a length is no show";
}

TEST_F(ScheduledTest, HardPlaylistFiredLateJoinsTheShowInProgress) {
  add_track("song");
  add_track("one", TrackKind::music, 60);
  add_track("two", TrackKind::music, 120);
  save_playlist("show", {"one", "two"});
  on_air("song");
  // 100 s late: "one" (60 s) is over and never enters the rundown, and "two" is joined 100 - 60 =
  // 40 s in.
  run(event({{"action", "playlist"}, {"target", "show"}, {"mode", "hard"}, {"name", "Drive"}}),
      100);
  EXPECT_THAT(rundown_tracks(), ElementsAre("song", "two"));
  EXPECT_EQ(loads.back()->start_frame, 40U * kSampleRate) << "40 s into the second track";
  EXPECT_EQ(state.show, "Drive");
  EXPECT_THAT(shows, ElementsAre("Drive"));
}

TEST_F(ScheduledTest, HardCategoryFiredLateHasAlreadyFinished) {
  add_track("song");
  on_air("song");
  // The only Pop track lasts 180 s, yet 20 s of lateness is enough here for a category event to
  // count as over. The song on air is left alone.
  run(event({{"action", "category"}, {"target", "Pop"}, {"mode", "hard"}, {"name", "Pop hour"}}),
      20);
  EXPECT_THAT(rundown_tracks(), ElementsAre("song"));
  EXPECT_THAT(station.log_messages(),
              Contains("\"Pop hour\" has already finished — continuing automation"));
}

TEST_F(ScheduledTest, QueuedItemsGoToTheEndAndStartNothing) {
  add_track("song");
  add_track("later");
  add_track("one");
  save_playlist("show", {"one"});
  on_air("song");
  queue("later");
  run(event({{"action", "playlist"}, {"target", "show"}, {"mode", "queue"}}));
  EXPECT_THAT(rundown_tracks(), ElementsAre("song", "later", "one"));
  // The one load is that of the song on air.
  EXPECT_EQ(loads.size(), 1U);
}

TEST_F(ScheduledTest, SoftLiveShowStopsAfterTheSong) {
  add_track("song");
  on_air("song");
  run(event({{"action", "live_show"}, {"name", "Morning live"}}));
  EXPECT_THAT(rundown_tracks(), ElementsAre("song", "STOP"));
  // The stop item carries the show's name as its text. The show is already announced while the
  // song before it still plays.
  EXPECT_EQ(state.rundown[1].text, "Morning live");
  EXPECT_EQ(state.live_show, "Morning live");
  EXPECT_THAT(shows, ElementsAre("Morning live"));
}

TEST_F(ScheduledTest, AnEmptyPlaylistWarnsAndChangesNothing) {
  save_playlist("empty", {});
  run(event({{"action", "playlist"}, {"target", "empty"}, {"name", "Gap"}}));
  EXPECT_TRUE(state.rundown.empty());
  EXPECT_THAT(station.log_messages(), Contains("Scheduled \"Gap\" has nothing to play"));
}

TEST_F(ScheduledTest, AutoDjSwitchesTheSettingOn) {
  run(event({{"action", "autodj"}}));
  // The fixture had stored the setting as off, so this shows a real change.
  EXPECT_EQ(store_get(*station.store, Doc::settings, "autoDj"), Json({{"enabled", true}}));
  EXPECT_EQ(state.mode, "auto");
}

// The saved rundown still holds what the show had not played yet when the studio went down.
TEST_F(ScheduledTest, AResumedShowQueuesNothingTwice) {
  add_track("one", TrackKind::music, 60);
  add_track("two", TrackKind::music, 60);
  add_track("three", TrackKind::music, 60);
  save_playlist("show", {"one", "two", "three"});
  const Event show = event({{"action", "playlist"}, {"target", "show"}, {"durationMin", 60}});
  run(show);
  engine.run();
  ASSERT_THAT(rundown_tracks(), ElementsAre("one", "two", "three"));
  // As a new start finds it: the first item was on air, no deck plays.
  std::vector<Item> saved = state.rundown;
  // The copy is made to look like a session cut short: an item marked "playing" and, with the
  // fresh state below, no deck behind it.
  saved[0].state = "playing";
  state = Automation{};
  state.rundown = saved;

  // 70 s in, "one" (60 s) is over and "two" is due at 70 - 60 = 10 s. "two" and "three" are
  // already in the saved rundown and must not be added again.
  EXPECT_FALSE(run(show, 70, true));
  // Marks an item "playing" without a deck as played, which keeps "one" out of the list gathered
  // below.
  automation_settle_orphans(state);
  std::vector<std::string> queued;
  for (const Item& item : state.rundown) {
    if (item.state == "queued" || item.state == "playing") queued.push_back(item.track_id);
  }
  EXPECT_THAT(queued, ElementsAre("two", "three"));
  EXPECT_EQ(loads.back()->start_frame, 10U * kSampleRate);
  // The three tracks last 180 s together, so at 200 s nothing is left, even though the event is
  // given 60 minutes.
  EXPECT_TRUE(run(show, 200, true)) << "every item is over";
}

TEST(ScheduleTargets, SplitAtCommasKeepingBlanks) {
  // Empty pieces between commas are dropped, but a space stays part of its id.
  EXPECT_THAT(schedule_target_ids("a,,b, c"), ElementsAre("a", "b", " c"));
  EXPECT_TRUE(schedule_target_ids("").empty());
}

/// The firing pass and recovery with switches that say what they were asked.
struct DutiesTest : ScheduledTest {
  // Each switch is replaced by one that writes down its call, so a test can compare both what was
  // switched and in which order.
  DutiesTest() {
    duties.switches.outputs = [this](bool recording, const std::vector<std::string>& ids,
                                     bool start) {
      said.push_back(fmt::format("{} {} [{}]", start ? "start" : "stop",
                                 recording ? "recording" : "streams", join(ids, "|")));
    };
    duties.switches.remote_line = [this](const Json& line, bool on) {
      said.push_back(fmt::format("remote {} {}", text_at(line, "id"), on ? "on" : "off"));
    };
    duties.switches.start_recording = [this](const std::string& name, const std::string&,
                                             std::optional<UnixMs> stop) -> Result<> {
      // The stop time is written relative to the clock, which keeps the expected text independent
      // of the start time.
      said.push_back(fmt::format("record {} until {}", name, stop.value_or(0) - clock.wall()));
      return {};
    };
    duties.switches.start_auto_outputs = [this] { said.emplace_back("auto outputs"); };
    duties.switches.recording_runs = [] { return false; };
    duties.switches.mic_preset = [this](const std::string& preset) {
      said.push_back(fmt::format("mic preset {}", preset));
    };
    store_put(*station.store, Doc::remotes, "items",
              json_literal(R"([{"id":"a","slot":1},{"id":"b","slot":2}])"));
  }

  // Replaces all events at once, under the scheduler's lock.
  void schedule(std::vector<Event> events) { scheduler.state.lock()->events = std::move(events); }

  /// Passes every half second for a while, as the tick does.
  void pass_for(std::chrono::milliseconds span) {
    // The pass comes before the clock moves, so a span covers its start but not its end. From 0, a
    // span of 500 ms makes one pass, at 0; a following 1 s makes two, at 500 and 1000 ms.
    for (auto left = span; left.count() > 0; left -= 500ms) {
      schedule_fire_due(duties);
      clock.advance(500ms);
    }
  }

  Scheduler scheduler;
  // This has an automation of its own. The fixture's next, tick and queue work on the other state
  // and have no effect on it.
  Playout playout{links};
  ScheduleDuties duties{scheduler, playout, {}, {}};
  std::vector<std::string> said;
};

TEST_F(DutiesTest, FiresEachOccurrenceOnceAndSwitchesItsTargets) {
  // Twenty passes run over the four events, so an occurrence that was not remembered as fired
  // would show up again in the list. The empty piece in "x,,y" is dropped, and "zz" matches no
  // stored line, so no switch is called for it.
  schedule({event_at(1000, {{"name", "Go live"}, {"action", "stream_start"}, {"target", "x,,y"}}),
            event_at(2000, {{"name", "Rec"}, {"action", "record_stop"}}),
            event_at(3000, {{"name", "Lines"}, {"action", "remote_on"}, {"target", "a,b,zz"}}),
            event_at(4000, {{"name", "Show"},
                            {"action", "remote_off"},
                            {"target", "b"},
                            {"recordShow", true},
                            {"durationMin", 60}})});
  pass_for(10s);
  // The recording starts before the show's own action, and its end lies 60 min = 3,600,000 ms
  // after the firing.
  EXPECT_THAT(said, ElementsAre("start streams [x|y]", "stop recording []", "remote a on",
                                "remote b on", "record Show until 3600000", "remote b off"));
  EXPECT_EQ(scheduler.state.lock()->fired.size(), 4U);
  // Written at once, not at the next flush: a crash in the action must not fire it again.
  const auto on_disk = json_parse(*read_file(station.folder.path() / "schedule.json"));
  EXPECT_EQ(member(*on_disk, "fired").size(), 4U);
  EXPECT_THAT(station.log_messages(), Contains("Fired \"Go live\" (stream_start)"));
  EXPECT_THAT(station.log_messages(), Contains("Schedule: Go live"));
}

TEST_F(DutiesTest, AHardEventCutsInOnTime) {
  add_track("song");
  add_track("news", TrackKind::news, 60);
  {
    // The lock ends with this block, before the firing pass works on the same automation.
    auto automation = playout.state.lock();
    automation->rundown.push_back(rundown_item_from_json("song"));
    ASSERT_TRUE(automation_play_next(*automation, links, "manual", std::nullopt, 0));
  }
  engine.run();
  for (const auto& status : loads) status->primed = true;
  automation_deck_step(*playout.state.lock(), links);
  engine.run();
  schedule({event_at(1000, {{"action", "track"}, {"target", "news"}, {"mode", "hard"}})});
  pass_for(500ms);
  // Only the pass at 0 ms has run, so the song is still the only load. The next span reaches 1000
  // ms, when the event is due.
  EXPECT_EQ(loads.size(), 1U);
  pass_for(1s);
  ASSERT_EQ(loads.size(), 2U) << "the news is loaded at its second";
  EXPECT_EQ(loads.back()->start_frame, 0U);
}

TEST_F(DutiesTest, RecoveryPutsBackWhatTheScheduleSwitchedOn) {
  add_track("one", TrackKind::music, 1200);
  save_playlist("show", {"one"});
  // Recovery goes by the last word on each target: line b was switched on and later off, so only a
  // is put back. The playlist began 600 s ago within its 60 minutes, so its 1200 s track is joined
  // at 600 s.
  schedule(
      {event_at(-3'600'000, {{"action", "stream_start"}}),
       event_at(-1'800'000, {{"action", "remote_on"}, {"target", "a,b"}}),
       event_at(-1'700'000, {{"action", "remote_off"}, {"target", "b"}}),
       event_at(
           -600'000,
           {{"action", "playlist"}, {"target", "show"}, {"durationMin", 60}, {"name", "Drive"}})});
  schedule_mark_past(duties);
  automation_recover_scheduled(duties);
  EXPECT_THAT(said, ElementsAre("start streams []", "remote a on", "auto outputs"));
  EXPECT_NEAR(loads.back()->position(), 600, 1e-3);
  EXPECT_THAT(station.log_messages(), Contains("Resumed scheduled \"Drive\" by the clock"));
}

// Within the last 90 seconds the occurrence has not fired: the firing pass starts it, once.
TEST_F(DutiesTest, RecoveryLeavesAnUnfiredShowToTheFiringPass) {
  add_track("one", TrackKind::music, 1200);
  save_playlist("show", {"one"});
  // 30 s ago is inside that limit, so recovery must load nothing. The two passes that follow must
  // add the show once, not once each.
  schedule({event_at(-30'000, {{"action", "playlist"}, {"target", "show"}, {"durationMin", 60}})});
  schedule_mark_past(duties);
  automation_recover_scheduled(duties);
  EXPECT_TRUE(loads.empty());
  pass_for(1s);
  ASSERT_EQ(loads.size(), 1U);
  EXPECT_EQ(playout.state.lock()->rundown.size(), 1U);
}

TEST_F(DutiesTest, RecoveryWithoutResumeStillSwitchesAndLeavesNothingPlayingOnNoDeck) {
  add_track("a", TrackKind::music, 200);
  schedule({event_at(-3'600'000, {{"action", "stream_start"}})});
  schedule_mark_past(duties);
  const auto load_rundown = [&] {
    auto automation = playout.state.lock();
    *automation = Automation{};
    // Item x claims to play although no deck holds it, as a rundown read back after a stop would.
    // It must end up either resumed or done.
    automation->rundown = {Item{.uid = "x", .type = "track", .track_id = "a", .state = "playing"},
                           Item{.uid = "y", .type = "track", .track_id = "a", .state = "queued"}};
  };
  // Saved at the present moment, so no time is added and a resume starts at exactly 10 s.
  playout.session_at_start = Json{{"index", 0}, {"pos", 10}, {"savedAt", clock.wall()}};

  set("autoResume", false);
  load_rundown();
  automation_recover_scheduled(duties);
  EXPECT_THAT(said, ElementsAre("start streams []", "auto outputs"));
  // Without a resume the item is still settled, while the queued one after it stays ready to play.
  EXPECT_EQ(playout.state.lock()->rundown[0].state, "done") << "not resumed";
  EXPECT_EQ(playout.state.lock()->rundown[1].state, "queued");
  EXPECT_TRUE(loads.empty());

  set("autoResume", "yes");
  // A stored value that is not a boolean does not switch resuming off. The rundown is filled again
  // because the first recovery has already settled it.
  load_rundown();
  automation_recover_scheduled(duties);
  engine.run();
  EXPECT_EQ(playout.state.lock()->rundown[0].state, "playing") << "resumed 10 s in";
  EXPECT_NEAR(loads.back()->position(), 10, 1e-3);
  EXPECT_THAT(station.log_messages(), Contains("Resumed automatically by the clock"));
}

// A screen may start the programme before recovery has run, and its request stores the session at
// once: recovery must take that for what the studio was doing, not for a crash to resume.
TEST_F(DutiesTest, RecoveryResumesTheSessionFoundAtStartNotOneSavedSince) {
  add_track("a", TrackKind::music, 200);
  // Read before anything is played, so it holds no programme to resume.
  playout.session_at_start = store_get(*station.store, Doc::session);
  {
    auto automation = playout.state.lock();
    automation->rundown.push_back(rundown_item_from_json("a"));
    ASSERT_TRUE(automation_play_next(*automation, links, "manual", std::nullopt, 0));
  }
  // The store now describes a programme on air. If recovery read it from there, it would load the
  // track a second time, and the count below would be 2.
  playout_save_session_now(playout);
  automation_recover_scheduled(duties);
  engine.run();
  // The item has a deck behind it, so recovery must not settle it as left over either.
  EXPECT_EQ(playout.state.lock()->rundown[0].state, "playing");
  EXPECT_EQ(loads.size(), 1U) << "started once";
  EXPECT_THAT(station.log_messages(), Not(Contains("Resumed automatically by the clock")));
}

}  // namespace
}  // namespace solvane
