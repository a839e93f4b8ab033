/*
 * Covers how the automation yields to a live DJ and returns, and how backup audio starts when the
 * programme falls silent. In automation_dj_on_air the first flag says whether the DJ is on air and
 * the second whether the current track may finish first. Waiting for the end only sets
 * dj_handover_pending; the real takeover sets dj_on_air and frees the deck. Going off air undoes
 * whichever of the two was reached.
 */
#include "playout_fixture.h"

namespace solvane {
namespace {

using testing::Contains;
using testing::Not;

/// A track on air, started by the automation and primed.
struct DjHandover : PlayoutTest {
  DjHandover() {
    add_track("a");
    add_track("b");
    a = queue("a").uid;
    // Left queued so that a segue or a resume has something to start, and so that a test can see
    // when nothing did.
    b = queue("b").uid;
    EXPECT_TRUE(next("auto"));
    prime_and_tick();
  }

  long toasts(std::string_view text) const {
    // Counts whole messages, not parts of them, so a result of 1 shows that repeated calls stayed
    // quiet.
    return std::ranges::count(station.log_messages(), std::string(text));
  }

  std::string a;
  std::string b;
};

constexpr std::string_view kAtEnd =
    "DJ on air — automation will hand over at the end of this track";
constexpr std::string_view kTookOver = "DJ took over — automation paused until the DJ stops";
constexpr std::string_view kPaused = "DJ on air — automation paused";
constexpr std::string_view kResumed = "DJ off air — automation resumed";

TEST_F(DjHandover, AtTheEndTheTrackFinishesFirstAndRepeatedCallsSayNothingMore) {
  for (int pass = 0; pass < 4; ++pass) automation_dj_on_air(state, links, true, true);
  EXPECT_EQ(toasts(kAtEnd), 1);
  EXPECT_TRUE(state.dj_handover_pending);
  play(90);
  tick();
  EXPECT_EQ(item(a)->state, "playing");
  // 90 and 91 s add up to 181, just past the end of the track, and only then does the DJ take
  // over.
  play(91);
  tick();
  EXPECT_TRUE(state.dj_on_air);
  EXPECT_FALSE(state.dj_handover_pending);
  EXPECT_FALSE(state.current_deck);
  EXPECT_EQ(item(b)->state, "queued") << "nothing starts while the DJ is on air";
  EXPECT_EQ(toasts(kTookOver), 1);
}

TEST_F(DjHandover, GoingOffAirBeforeTheEndCallsTheHandOverOffSilently) {
  automation_dj_on_air(state, links, true, true);
  automation_dj_on_air(state, links, false, false);
  EXPECT_FALSE(state.dj_handover_pending);
  // The automation never stopped, so there is nothing to announce as resumed.
  EXPECT_EQ(toasts(kResumed), 0);
  play(178);
  tick();
  EXPECT_TRUE(state.pending) << "the segue is back";
}

TEST_F(DjHandover, AtOnceTheDeckFadesOutQuickly) {
  const std::size_t deck = *state.current_deck;
  automation_dj_on_air(state, links, true, false);
  // The repeat must neither fade again nor show a second message.
  automation_dj_on_air(state, links, true, false);
  engine.run();
  EXPECT_TRUE(state.dj_on_air);
  EXPECT_FALSE(state.current_deck);
  EXPECT_EQ(item(a)->state, "done");
  const Fade* fade = engine.of_type<Fade>().back();
  EXPECT_EQ(fade->deck, deck);
  EXPECT_FLOAT_EQ(fade->seconds, 2.0F);
  EXPECT_EQ(toasts(kPaused), 1);
}

TEST_F(DjHandover, OffAirResumesWithTheResumeFade) {
  struct Case {
    Json resume_fade;
    float fade_in;
  };
  // Null stands for a setting that is absent. A string, or 1e39, which is too large for a float,
  // also falls back to 2 s.
  for (const Case& c :
       {Case{0.5, 0.5F}, Case{1, 1.0F}, Case{nullptr, 2.0F}, Case{"3", 2.0F}, Case{1e39, 2.0F}}) {
    SCOPED_TRACE(c.resume_fade.dump());
    set("dj", c.resume_fade.is_null() ? Json::object() : Json{{"resumeFade", c.resume_fade}});
    // Every resume uses up one item, so each pass adds another.
    queue("b");
    automation_dj_on_air(state, links, true, false);
    engine.run();
    ASSERT_FALSE(state.current_deck);
    automation_dj_on_air(state, links, false, false);
    EXPECT_FALSE(state.dj_on_air);
    ASSERT_TRUE(state.pending);
    // Besides issuing the play command, this puts a track on air for the next pass to hand over.
    prime_and_tick();
    EXPECT_FLOAT_EQ(engine.of_type<Play>().back()->fade_in_seconds, c.fade_in);
    EXPECT_EQ(deck_plays(state, *state.current_deck), true);
  }
}

TEST_F(DjHandover, OffAirInAssistModeStartsNothing) {
  automation_dj_on_air(state, links, true, false);
  state.mode = "assist";
  automation_dj_on_air(state, links, false, false);
  EXPECT_FALSE(state.dj_on_air);
  EXPECT_FALSE(state.pending);
  EXPECT_EQ(item(b)->state, "queued");
  // The DJ's leaving is still announced, but in assist mode the operator starts the next item.
  EXPECT_EQ(toasts(kResumed), 1);
}

TEST_F(PlayoutTest, ADjWithNothingOnAirChangesNothing) {
  automation_dj_on_air(state, links, true, false);
  automation_dj_on_air(state, links, true, true);
  EXPECT_FALSE(state.dj_on_air);
  EXPECT_FALSE(state.dj_handover_pending);
  // Since neither form of the call took effect, going off air has nothing to undo and must stay
  // silent too.
  automation_dj_on_air(state, links, false, false);
  EXPECT_THAT(station.log_messages(), Not(Contains(testing::HasSubstr("DJ"))));
}

TEST_F(PlayoutTest, BackupAudioStepsOverAStopMarker) {
  add_track("a");
  state.mode = "assist";
  const std::string marker = queue(Json{{"type", "stop"}}).uid;
  const std::string after = queue("a").uid;
  // Ending the silence outranks the marker and works in assist mode as well.
  automation_backup_audio(state, links);
  EXPECT_EQ(item(marker)->state, "done");
  EXPECT_EQ(item(after)->state, "playing");
  EXPECT_EQ(item(after)->source, "silence");
  EXPECT_EQ(state.mode, "assist") << "something was queued: the mode stays";
}

TEST_F(PlayoutTest, BackupAudioWithNothingQueuedSwitchesTheAutoDjOn) {
  add_track("a");
  set("autoDj", {{"enabled", false}, {"rotation", Json::array({{{"category", "Pop"}}})}});
  state.mode = "assist";
  // A finished item remains in the rundown but does not count as something to play.
  queue("a").state = "done";
  automation_backup_audio(state, links);
  // The switch is written to the stored settings, not only applied to this start.
  EXPECT_EQ(member(member(*store_view(*station.store, Doc::settings), "autoDj"), "enabled"),
            Json(true));
  EXPECT_EQ(state.mode, "auto");
  ASSERT_TRUE(state.current_deck);
  EXPECT_EQ(state.decks[*state.current_deck]->source, "silence");
}

}  // namespace
}  // namespace solvane
