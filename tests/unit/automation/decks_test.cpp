/*
 * Drives the playout automation through starting, segueing, pausing and stopping items. A call of
 * next picks an item and loads it on a deck, leaving a pending change; once the deck is primed, a
 * tick completes the change and ends the old item. Tests therefore look at the state between those
 * two steps as well as after them. Outcomes are read from the rundown, the commands the engine
 * received and the as-run entries.
 */
#include "playout_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;

std::vector<std::string> states(const Automation& automation) {
  std::vector<std::string> all;
  for (const Item& item : automation.rundown) all.push_back(item.state);
  return all;
}

/// The track on air at full length, started by the operator and primed.
struct OnAir : PlayoutTest {
  // Track b is only put in the library, so a test that needs a successor must queue it. EXPECT is
  // used because the ASSERT macros return from the function, which a constructor does not allow.
  OnAir() {
    add_track("a");
    add_track("b");
    a = queue("a").uid;
    EXPECT_TRUE(next());
    prime_and_tick();
  }
  std::string a;
};

TEST_F(PlayoutTest, TheNewItemGoesToTheFreeDeck) {
  struct Case {
    std::optional<std::size_t> current;
    std::optional<DeckState> deck0;
    std::size_t expected;
  };
  // The deck that is current is never chosen. With no current deck, deck 0 is preferred unless it
  // is still playing; one that is stopping, stopped or finished counts as free.
  const Case cases[] = {
      {0, DeckState::playing, 1},
      {1, std::nullopt, 0},
      {std::nullopt, DeckState::playing, 1},
      {std::nullopt, DeckState::stopping, 0},
      {std::nullopt, DeckState::stopped, 0},
      {std::nullopt, DeckState::finished, 0},
      {std::nullopt, std::nullopt, 0},
  };
  add_track("a");
  for (const Case& c : cases) {
    state = Automation{};
    if (c.deck0) {
      auto status = std::make_shared<DeckStatus>();
      status->state = *c.deck0;
      state.decks[0] = DeckSlot{.track = tracks["a"], .uid = "old", .status = status};
    }
    // An empty optional is not equal to 1, so the cases without a current deck skip this.
    if (c.current == 1)
      state.decks[1] =
          DeckSlot{.track = tracks["a"], .uid = "old", .status = std::make_shared<DeckStatus>()};
    state.current_deck = c.current;
    queue("a");
    ASSERT_TRUE(next());
    // The new deck is current from the moment the change begins, not only once it is primed.
    EXPECT_EQ(state.current_deck, c.expected);
    EXPECT_EQ(state.pending->new_deck, c.expected);
  }
}

TEST_F(PlayoutTest, FadesFollowTheSourceAndTheKinds) {
  struct Case {
    const char* name;
    double crossfade;
    bool fade_in_next;
    TrackKind next_kind;
    const char* source;
    float fade_out;
    float fade_in;
  };
  // With a crossfade of 3 s, a manual start shortens the fade-out to 1.5 s, a jingle to 0.4 s and
  // news to 0.15 s. The last is also the least a segue of 0 gets. A fade-in needs fadeInNext,
  // stops at 2 s and is refused to a jingle.
  const Case cases[] = {
      {"an operator's start is held to 1.5 s", 3, false, TrackKind::music, "manual", 1.5F, 0},
      {"a segue of 0 still fades a little", 0, false, TrackKind::music, "auto", 0.15F, 0},
      {"a jingle overlaps", 3, false, TrackKind::jingle, "auto", 0.4F, 0},
      {"news cuts in", 3, false, TrackKind::news, "auto", 0.15F, 0},
      {"a fade-in is at most 2 s", 3, true, TrackKind::music, "auto", 3, 2},
      {"a jingle never fades in", 3, true, TrackKind::jingle, "auto", 0.4F, 0},
  };
  add_track("song");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = Automation{};
    set("crossfade", {{"seconds", c.crossfade}, {"fadeInNext", c.fade_in_next}});
    add_track("next", c.next_kind);
    // A first item must be on air, or there would be nothing to fade out.
    queue("song");
    ASSERT_TRUE(next());
    prime_and_tick();
    queue("next");
    ASSERT_TRUE(next(c.source));
    EXPECT_FLOAT_EQ(state.pending->fade_out, c.fade_out);
    EXPECT_FLOAT_EQ(state.pending->fade_in, c.fade_in);
    // The change is completed before the next case replaces the state, because the engine is
    // shared by all cases.
    prime_and_tick();
  }
}

TEST_F(PlayoutTest, GainIsNormalisedWithinItsBoundsAndNeverAbove60Db) {
  struct Case {
    std::optional<double> lufs;
    double gain_db;
    Json normalize;
    float expected;
  };
  // The first case shows a target of -16 LUFS: -16 minus -10.2 is -5.8 dB. At -25 the boost would
  // be 9 but is held to 6. A loudness that is missing, unmeasurable or -70 leaves the track's own
  // gain alone, as does switching the feature off. With the crossed bounds -20 and 3, the cut
  // limit wins and gives -3.
  const Case cases[] = {
      {-10.2, 0, Json::object(), -5.8F},
      {-25, 0, Json::object(), 6},
      {std::nullopt, 1.5, Json::object(), 1.5F},
      {kUnmeasurableLufs, 0, Json::object(), 0},
      {-70, 0, Json::object(), 0},
      {-10, 2, Json{{"on", false}}, 2},
      {-30, 0, Json{{"maxBoost", -20}, {"maxCut", 3}}, -3},
      {std::nullopt, 86'400, Json::object(), kMostEngineGainDb},
  };
  for (const Case& c : cases) {
    Track& track = add_track("t");
    track.lufs = c.lufs;
    track.gain_db = c.gain_db;
    // The loudness and gain were set after add_track, so the changed track has to be put into the
    // library again.
    library.db.lock()->tracks.put(track);
    set("normalize", c.normalize);
    state = Automation{};
    queue("t");
    ASSERT_TRUE(next());
    EXPECT_NEAR(engine.of_type<LoadDeck>().back()->gain_db, c.expected, 1e-4);
  }
}

TEST_F(PlayoutTest, TwentyFiveUnplayableItemsEndTheSearch) {
  // Five more than the search tries, so the test can tell the limit from simply running out of
  // items. The text serves as the logged title because no such track exists.
  for (int i = 0; i < 30; ++i) queue(Json{{"trackId", "missing"}, {"text", "Spot"}});
  EXPECT_EQ(next(), fail("Nothing playable in the rundown"));
  EXPECT_EQ(std::ranges::count(states(state), "error"), 25);
  EXPECT_EQ(std::ranges::count(states(state), "queued"), 5);
  const auto entries = asrun();
  ASSERT_EQ(entries.size(), 25U);
  EXPECT_EQ(entries[0].at("title"), "Spot");
  EXPECT_EQ(entries[0].at("status"), "error");
  EXPECT_EQ(entries[0].at("t"), clock.wall()) << "never started";
}

TEST_F(PlayoutTest, AnEmptyRundownSaysWhatToDoNext) {
  EXPECT_EQ(next(), fail("Rundown is empty — add your media folders in Library"));
  // A library whose only track is missing is reported like an empty one.
  add_track("gone").missing = true;
  library.db.lock()->tracks.put(tracks["gone"]);
  EXPECT_EQ(next(), fail("Rundown is empty — add your media folders in Library"))
      << "a missing file plays nothing";
  add_track("a", TrackKind::jingle);
  EXPECT_EQ(next(), fail("Rundown is empty — drag tracks from the library, load a playlist, or "
                         "switch on Auto-DJ"));
  set("autoDj", Json{{"enabled", true}});
  // In assist mode the Auto-DJ does not fill the rundown, so the message no longer suggests it
  // even though it is enabled.
  state.mode = "assist";
  EXPECT_EQ(next(), fail("Rundown is empty — drag tracks from the library or load a playlist"));
  state.mode = "auto";
  EXPECT_EQ(next(), fail("Rundown is empty — Auto-DJ found nothing to play: check its rotation "
                         "in Settings"))
      << "a jingle alone is no music for the rotation";
}

TEST_F(PlayoutTest, EmptyRundownAndPendingChange) {
  EXPECT_TRUE(next().error().starts_with("Rundown is empty"));
  add_track("a");
  queue("a");
  queue("a");
  ASSERT_TRUE(next());
  const auto before = states(state);
  // A repeated call succeeds without doing anything. Were it to act, a double press would use up
  // the second item before the first was heard.
  EXPECT_TRUE(next()) << "a change is still pending";
  EXPECT_EQ(states(state), before);
  EXPECT_EQ(loads.size(), 1U);
}

TEST_F(OnAir, StoppingLogsSkippedOnlyWithMoreThanTwoSecondsLeft) {
  struct Case {
    double remaining;
    const char* status;
  };
  // The limit is exclusive: stopping at 178 s of 180 leaves exactly 2 s and counts as aired, while
  // 177.99 s leaves 2.01 and counts as skipped.
  for (const Case c : {Case{2.0, "aired"}, Case{2.01, "skipped"}}) {
    state = Automation{};
    // The state was just replaced, so the uid from the fixture no longer names an item in the
    // rundown.
    a = queue("a").uid;
    ASSERT_TRUE(next());
    prime_and_tick();
    engine.play_on(*state.current_deck, 180 - c.remaining, 999);
    automation_stop_deck(state, links, false);
    engine.run();
    EXPECT_EQ(asrun().back().at("status"), c.status) << c.remaining;
    EXPECT_EQ(item(a)->state, "done");
    EXPECT_FLOAT_EQ(engine.of_type<Fade>().back()->seconds, 1.5F) << "the stopFade default";
  }
}

TEST_F(OnAir, StoppingDuringAChangeAlsoEndsTheDeckThatWasOnAir) {
  const std::size_t old_deck = *state.current_deck;
  const std::string b = queue("b").uid;
  ASSERT_TRUE(next());
  ASSERT_TRUE(state.pending);
  // The new deck is already the current one here. Stopping only that would leave the old deck
  // sounding with nothing to end it.
  automation_stop_deck(state, links, true);
  engine.run();
  EXPECT_EQ(item(a)->state, "done");
  EXPECT_EQ(item(b)->state, "done");
  EXPECT_EQ(engine.decks[old_deck]->state, DeckState::stopped) << "faded out";
  EXPECT_EQ(asrun().size(), 2U);
}

TEST_F(OnAir, StartingWhileTheDeckIsPausedEndsItsItem) {
  const std::size_t old_deck = *state.current_deck;
  automation_set_paused(state, links, true);
  engine.run();
  EXPECT_TRUE(state.paused);
  const std::string b = queue("b").uid;
  ASSERT_TRUE(next());
  // The paused item ends at once, not when the new deck is primed, and its deck is unloaded. It is
  // logged as skipped because almost all of it was left.
  EXPECT_EQ(item(a)->state, "done");
  EXPECT_EQ(asrun().back().at("status"), "skipped");
  EXPECT_EQ(engine.of_type<Unload>().back()->deck, old_deck);
  EXPECT_FALSE(state.paused);
  prime_and_tick();
  EXPECT_EQ(item(b)->state, "playing");
}

TEST_F(OnAir, APausePressedDuringAChangeHoldsTheDeckThatStarts) {
  const std::string b = queue("b").uid;
  ASSERT_TRUE(next());
  // The pause arrives while the new deck is still loading, so it has to be remembered and applied
  // when that deck starts.
  automation_set_paused(state, links, true);
  prime_and_tick();
  EXPECT_EQ(item(b)->state, "playing");
  EXPECT_EQ(engine.decks[*state.current_deck]->state, DeckState::paused);
  EXPECT_TRUE(state.paused);
  automation_set_paused(state, links, false);
  engine.run();
  EXPECT_EQ(engine.decks[*state.current_deck]->state, DeckState::playing);
}

TEST_F(OnAir, AFailedStartDuringAPauseHoldsTheDeckLeftOnAir) {
  const std::size_t old_deck = *state.current_deck;
  queue("b");
  ASSERT_TRUE(next());
  automation_set_paused(state, links, true);
  // In mode auto a failed load leads straight to another attempt, which would hide what happens to
  // the old deck.
  state.mode = "assist";
  loads.back()->error = true;
  tick();
  // The failed change hands the current deck back, and the pause pressed meanwhile must now hold
  // that one.
  EXPECT_EQ(state.current_deck, old_deck);
  EXPECT_EQ(engine.decks[old_deck]->state, DeckState::paused) << "as the screens show it";
  EXPECT_TRUE(state.paused);
}

TEST_F(OnAir, PausingWithoutADeckChangesNothing) {
  automation_stop_deck(state, links, false);
  automation_set_paused(state, links, true);
  EXPECT_FALSE(state.paused);
}

TEST_F(OnAir, TheDeckOnAirThatRanOutDuringAFailedStartIsFinished) {
  const std::string b = queue("b").uid;
  ASSERT_TRUE(next("manual"));
  play(180);  // The old deck ends while the new one is awaited; its report is ignored.
  EXPECT_EQ(item(a)->state, "playing");
  // The new deck was never primed, so this tick gives up on it. The old deck has already ended and
  // its report was ignored, so the failure itself must also finish item a, or it would stay
  // "playing" for good.
  clock.advance(8s);
  tick();
  EXPECT_EQ(item(b)->state, "error");
  EXPECT_EQ(item(a)->state, "done");
  EXPECT_FALSE(state.current_deck);
  EXPECT_THAT(station.log_messages(), testing::Contains("Could not play \"Title b\" — skipped"));
}

TEST_F(OnAir, ADecoderThatFailsLeavesTheOldDeckOnAirAndTriesTheNext) {
  const std::size_t old_deck = *state.current_deck;
  const std::string b = queue("b").uid;
  const std::string c = queue("a").uid;
  ASSERT_TRUE(next("manual"));
  // Marks the newest load as failed; the tick then notices it.
  loads.back()->error = true;
  tick();
  EXPECT_EQ(item(b)->state, "error");
  EXPECT_EQ(asrun().back().at("status"), "error");
  EXPECT_EQ(item(c)->state, "playing") << "tried at once in mode auto";
  // The second attempt still replaces the deck that was on air before the first, so that deck
  // keeps sounding until a load succeeds.
  EXPECT_EQ(state.pending->old_deck, old_deck);
}

TEST_F(OnAir, TheSegueWaitsWhileTheDjIsToTakeOver) {
  queue("b");
  state.dj_handover_pending = true;
  // Half a second is left, well inside the crossfade, so only the waiting handover can hold the
  // segue back.
  play(179.5);
  tick();
  EXPECT_FALSE(state.pending) << "no segue: the DJ takes over at the end";
  play(1);
  EXPECT_TRUE(state.dj_on_air);
  EXPECT_FALSE(state.current_deck);
  EXPECT_EQ(item(a)->state, "done");
}

TEST_F(OnAir, TheSegueStartsAtTheCrossfadeAndFinishesTheOldItem) {
  const std::string b = queue("b").uid;
  // The default crossfade is 3 s. At 176.9 s of 180 there are 3.1 s left and nothing starts; 0.1 s
  // later the limit is reached.
  play(176.9);
  tick();
  EXPECT_FALSE(state.pending) << "3.1 s left";
  play(0.1);
  tick();
  ASSERT_TRUE(state.pending);
  EXPECT_EQ(item(a)->state, "playing");
  prime_and_tick();
  EXPECT_EQ(item(a)->state, "done");
  EXPECT_EQ(item(b)->state, "playing");
  // Time is counted up to the change, so the 3 s of fading tail are not included.
  EXPECT_EQ(asrun().back().at("playedSec"), 177.0);
  EXPECT_EQ(library_track_by_id(library, "b")->plays, 1U);
}

TEST_F(PlayoutTest, ItemsShorterThanTheirCrossfadeAreEachHeardForHalfTheirLength) {
  set("autoDj", {{"rotation", Json::array({{{"category", "Short"}}})}, {"jingleEvery", 0}});
  // Each item lasts 2 s, less than the 3 s crossfade, so measured by time left alone every item
  // would be due for a segue as soon as it began. The overlap is limited to half the length, which
  // lets 1 s be heard.
  for (int i = 0; i < 6; ++i) add_track("s" + std::to_string(i), TrackKind::music, 2, "Short");
  ASSERT_TRUE(next("auto"));
  for (int pass = 0; pass < 300; ++pass) {  // six seconds, tick by tick
    prime_and_tick();
    play(0.02);
  }
  const std::vector<Json> entries = asrun();
  EXPECT_THAT(entries.size(), testing::AllOf(testing::Ge(4U), testing::Le(6U)))
      << "a second of each before the next, not a refill on every tick";
  for (const Json& entry : entries) {
    EXPECT_EQ(entry.at("status"), "aired");
    EXPECT_EQ(entry.at("playedSec"), 1.0) << "what was heard before the next began";
  }
}

TEST_F(OnAir, ACueOutEndsTheTrackThere) {
  Track& b = add_track("b");
  // The item must end at 60 s although the track is longer, and with nothing queued behind it no
  // deck remains current.
  b.cue_out = 60;
  library.db.lock()->tracks.put(b);
  const std::string uid = queue("b").uid;
  ASSERT_TRUE(next());
  prime_and_tick();
  play(60);
  tick();
  EXPECT_EQ(item(uid)->state, "done");
  EXPECT_FALSE(state.current_deck);
}

TEST_F(OnAir, AStopMarkerBehindAnUnplayableItemHoldsUntilTheEnd) {
  // The unplayable item must not hide the marker: the search passes over it and still has to stop
  // there.
  queue(Json{{"trackId", "gone"}});
  const std::string marker = queue(Json{{"type", "stop"}}).uid;
  queue("b");
  // With 2 s left a segue would be due, but the marker must not cut the item short. It is settled
  // only once the end has been passed.
  play(178);
  tick();
  EXPECT_EQ(item(marker)->state, "queued") << "the item on air still plays";
  play(3);
  EXPECT_EQ(item(marker)->state, "done");
  EXPECT_FALSE(state.current_deck);
  tick();
  EXPECT_FALSE(state.pending) << "nothing after the marker";
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Automation stopped at a STOP marker — live segment"));
}

TEST_F(PlayoutTest, AnOperatorStepsOverAStopMarker) {
  add_track("a");
  const std::string marker = queue(Json{{"type", "stop"}}).uid;
  const std::string after = queue("a").uid;
  ASSERT_TRUE(next("manual"));
  EXPECT_EQ(item(marker)->state, "done");
  EXPECT_EQ(item(after)->state, "playing");
  state = Automation{};
  queue(Json{{"type", "stop"}});
  queue("a");
  // Halting at the marker is a success, not an error, even though no change is begun.
  ASSERT_TRUE(next("schedule"));
  EXPECT_FALSE(state.pending) << "a schedule start halts at the marker";
}

TEST_F(PlayoutTest, AnItemStillPlayingOnNoDeckIsSettled) {
  add_track("a");
  // Put in directly as "playing" without a deck, a state that next does not produce. Settling must
  // end it yet spare the other item, whose change is still pending.
  state.rundown.push_back(Item{.uid = "lost", .type = "track", .state = "playing"});
  const std::string on_air = queue("a").uid;
  ASSERT_TRUE(next());
  automation_settle_orphans(state);
  EXPECT_EQ(item("lost")->state, "done");
  EXPECT_EQ(item(on_air)->state, "playing");
}

}  // namespace
}  // namespace solvane
