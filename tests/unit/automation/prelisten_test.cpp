/*
 * Cues tracks on the prelisten deck and checks what comes out of the cue output of an offline
 * studio. A cue fills the shared slot, raises the changed flag and leads to a load and a play
 * command. The tests gather those commands, wait for the decoder, then render and compare the
 * frame numbers heard, so the wait has to come before the render.
 */
#include "automation/prelisten.h"

#include "automation_fixture.h"

namespace solvane {
namespace {

using testing::IsEmpty;

constexpr std::size_t kFrames = 48000;

struct PrelistenTest : AutomationFixture {
  /// Sends on what was sent until the deck is started and its file decoded, and gives all of it.
  /// The offline engine renders far faster than a decoder, so what it renders before the end of
  /// decoding would miss the rest.
  std::vector<Sent> sent_until_played() {
    std::vector<Sent> commands;
    // One poll may see the load and a later one the play, so the commands of all polls are
    // gathered.
    EXPECT_TRUE(eventually([&] {
      std::ranges::copy(sent(), std::back_inserter(commands));
      return !only<Play>(commands).empty();
    }));
    for (const LoadedDeck& load : only<LoadedDeck>(commands)) {
      EXPECT_TRUE(eventually([&] { return load.status->done.load(); }));
    }
    return commands;
  }

  std::optional<std::string> cued_track() const {
    const auto cued = slot.lock();
    if (!*cued) return std::nullopt;
    return (*cued)->track_id;
  }

  // The slot and the flag are declared before the deck that is built from them, so they outlive
  // it.
  Guarded<std::optional<Prelisten>> slot;
  std::atomic<bool> changed = false;
  PrelistenDeck deck{library, commands_sent, slot, changed};
  Capture headphones = studio.aux_output(AuxOutput::cue);
};

TEST_F(PrelistenTest, ATrackIsHeardInTheHeadphonesFromTheOffsetInItsFile) {
  struct Case {
    double offset;
    std::int64_t first_frame;
  };
  Track track = add_track("song", kFrames);
  track.cue_in = 0.25;
  track.gain_db = -10;
  library.db.lock()->tracks.put(track);
  // The file's frames count from 1. Offset 0.5 skips 24000 frames, so 24001 is heard first and
  // 24000 frames remain. A negative offset starts at the file's beginning, and so does 0, although
  // the cue-in lies at 0.25 s.
  for (const Case& each : std::vector<Case>{{0.5, 24001}, {-5, 1}, {0, 1}}) {
    SCOPED_TRACE(each.offset);
    ASSERT_TRUE(automation_cue_track(deck, "song", each.offset));
    EXPECT_EQ(cued_track(), "song");
    EXPECT_TRUE(changed.exchange(false));
    const auto commands = sent_until_played();
    const auto loads = only<LoadedDeck>(commands);
    ASSERT_EQ(loads.size(), 1);
    EXPECT_EQ(loads[0].deck, kPrelistenDeck);
    EXPECT_EQ(loads[0].gain_db, 0) << "neither levelled nor trimmed";
    EXPECT_EQ(only<Play>(commands)[0].deck, kPrelistenDeck);

    headphones.take();
    // The extra 4800 frames carry the deck past the end of the track, so that it can finish.
    studio.render(kFrames + 4800);
    EXPECT_EQ(numbers_heard(headphones.take()),
              counting(each.first_frame, kFrames - each.first_frame + 1));
    EXPECT_EQ(loads[0].status->state, DeckState::finished);
  }
}

TEST_F(PrelistenTest, ANewCueTakesThePlaceOfTheLastOneAndAStopEmptiesTheDeck) {
  add_track("first", kFrames);
  add_track("second", kFrames / 2);
  ASSERT_TRUE(automation_cue_track(deck, "first", 0));
  sent_until_played();
  studio.render(4800);
  ASSERT_TRUE(automation_cue_track(deck, "second", 0));
  EXPECT_EQ(cued_track(), "second");
  sent_until_played();
  // Drops what was heard of the first track, so the comparison below covers the second alone.
  headphones.take();
  studio.render(kFrames);
  EXPECT_EQ(numbers_heard(headphones.take()), counting(1, kFrames / 2)) << "only the second";

  const auto unknown = automation_cue_track(deck, "unknown", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "No such track");
  EXPECT_EQ(cued_track(), "second") << "kept";
  EXPECT_THAT(sent(), IsEmpty());

  changed = false;
  prelisten_stop(deck);
  EXPECT_EQ(cued_track(), std::nullopt);
  EXPECT_TRUE(changed);
  const auto unloads = only<Unload>(sent());
  ASSERT_EQ(unloads.size(), 1);
  EXPECT_EQ(unloads[0].deck, kPrelistenDeck);
}

TEST_F(PrelistenTest, ADeckThatNeverPrimesIsStartedAnyway) {
  DeckStatus status;
  // The thread is declared after the status it refers to, so it is stopped and joined before the
  // status goes.
  std::jthread starter(
      [&](const std::stop_token& stop) { cue_play_when_primed(commands_sent, status, stop); });
  sent_until_played();
}

TEST_F(PrelistenTest, AFileThatDoesNotDecodeStillAnswersAndPlaysNothing) {
  Track broken = add_track("broken", 10);
  ASSERT_TRUE(write_file(to_path(broken.path), std::string("no audio here")));
  ASSERT_TRUE(automation_cue_track(deck, "broken", 0));
  const auto loads = only<LoadedDeck>(sent_until_played());
  ASSERT_EQ(loads.size(), 1);
  EXPECT_TRUE(loads[0].status->error);
  studio.render(4800);
  EXPECT_THAT(numbers_heard(headphones.take()), IsEmpty());
}

}  // namespace
}  // namespace solvane
