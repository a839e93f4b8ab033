/*
 * Checks how the auto DJ keeps the rundown filled and which track it picks for a category.
 * autodj_refill goes through the rotation and adds songs, with jingles between them, when nothing
 * playable is queued; autodj_pick chooses one track by its last play, its artist and what is
 * already queued. The tests share one Automation and one library. They mark items "done" to make
 * the next refill necessary, and start from a fresh Automation where cases must not affect each
 * other.
 */
#include "playout_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct AutoDjTest : PlayoutTest {
  // Each category has a single track, so the category of a queued item shows which rotation entry
  // it came from. Jingles are off, as they would shift the positions.
  AutoDjTest() {
    set("autoDj",
        {{"rotation", Json::array({{{"category", "A"}}, {{"category", "B"}}, {{"category", "C"}}})},
         {"jingleEvery", 0}});
    for (const char* category : {"A", "B", "C"})
      add_track(category, TrackKind::music, 180, category);
  }

  std::vector<std::string> queued_categories() const {
    std::vector<std::string> categories;
    for (const Item& item : state.rundown) {
      // Items queued by the test itself are left out, as they do not come from the rotation.
      if (item.auto_added) categories.push_back(tracks.at(item.track_id).category);
    }
    return categories;
  }
};

TEST_F(AutoDjTest, TheRotationBeginsWithItsSecondEntryAndGoesOn) {
  ASSERT_TRUE(autodj_refill(state, links));
  EXPECT_THAT(queued_categories(), ElementsAre("B", "C", "A"));
  const Item& first = state.rundown.front();
  EXPECT_EQ(first.source, "autodj");
  EXPECT_EQ(first.state, "queued");
  // A queued track would keep the refill from adding more. Done items stay in the rundown, so the
  // second list shows all six. The rotation goes on from where it was: song 4 takes entry 4 % 3 =
  // 1, which is B again.
  for (Item& item : state.rundown) item.state = "done";
  ASSERT_TRUE(autodj_refill(state, links));
  EXPECT_THAT(queued_categories(), ElementsAre("B", "C", "A", "B", "C", "A"));
}

TEST_F(AutoDjTest, WhatIsQueuedDecidesWhetherToRefill) {
  struct Case {
    const char* name;
    Json queued;
    bool result;
    std::size_t added;
  };
  // The result tells whether there is something to play, not whether songs were added: a queued
  // track gives true with 0 added. A STOP marker gives false and holds the refill back.
  const Case cases[] = {
      // A note never plays: after an "AD BREAK" note the rundown would otherwise run dry.
      {"a note alone", {{"type", "note"}, {"text", "AD BREAK"}}, true, 3},
      {"a STOP marker", {{"type", "stop"}}, false, 0},
      {"a track", "A", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = Automation{};
    queue(c.queued);
    EXPECT_EQ(autodj_refill(state, links), c.result);
    EXPECT_EQ(state.rundown.size(), 1 + c.added);
  }
}

TEST_F(AutoDjTest, AfterANoteTheNextItemIsFound) {
  queue({{"type", "note"}, {"text", "AD BREAK"}});
  // The rundown holds nothing but the note, so the item at index 1 can only come from a refill
  // made on the way.
  ASSERT_TRUE(next("auto"));
  EXPECT_EQ(state.rundown[1].state, "playing");
}

TEST_F(AutoDjTest, NothingIsAddedInAssistModeOrWhenSwitchedOff) {
  state.mode = "assist";
  EXPECT_FALSE(autodj_refill(state, links));
  // Back in auto mode, the second refusal is due to the switch alone.
  state.mode = "auto";
  set("autoDj", {{"enabled", false}});
  EXPECT_FALSE(autodj_refill(state, links));
  EXPECT_THAT(state.rundown, IsEmpty());
  EXPECT_TRUE(autodj_pick(state, links, "A", false)) << "a category item is still resolved";
}

TEST_F(AutoDjTest, AJingleGoesBeforeEveryFourthSong) {
  set("autoDj", {{"rotation", Json::array({{{"category", "A"}}})}});
  add_track("j", TrackKind::jingle, 5, "Jingles");
  // The song count runs on from one refill to the next. Songs 1 to 3 take indexes 0 to 2, the
  // first jingle 3, songs 4 to 7 indexes 4 to 7, and the second jingle 8.
  for (int refill = 0; refill < 3; ++refill) {
    ASSERT_TRUE(autodj_refill(state, links));
    for (Item& item : state.rundown) item.state = "done";
  }
  std::vector<std::size_t> jingles;
  for (std::size_t i = 0; i < state.rundown.size(); ++i) {
    if (state.rundown[i].track_id == "j") jingles.push_back(i);
  }
  EXPECT_THAT(jingles, ElementsAre(3, 8)) << "before song slots 4 and 8";
}

TEST_F(AutoDjTest, ThePickAvoidsRecentPlaysAndArtistsAndFallsBack) {
  set("autoDj", {{"artistSeparation", 1}});
  const UnixMs now = clock.wall();
  struct Case {
    const char* name;
    UnixMs last_played;
    bool queued_artist;
    bool busy;
    const char* expected;
  };
  // A last play of 0 sorts as the oldest, so in the last two cases "candidate" would win if its
  // artist or its place in the queue did not rule it out. Artists are compared without regard to
  // case: "FELA" on air keeps "Fela" out.
  const Case cases[] = {
      {"239 minutes ago is too recent", now - 239 * 60'000, false, false, "other"},
      {"240 minutes exactly still is", now - 240 * 60'000, false, false, "other"},
      {"a minute more is enough", now - 241 * 60'000, false, false, "candidate"},
      {"its artist just played, in capitals", 0, true, false, "other"},
      {"queued tracks are left out", 0, false, true, "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state = Automation{};
    Track& candidate = add_track("candidate", TrackKind::music, 180, "X");
    candidate.last_played = c.last_played;
    candidate.artist = "Fela";
    // The pick reads the library, so a change to the fixture's track has to be put there too.
    library.db.lock()->tracks.put(candidate);
    Track& other = add_track("other", TrackKind::music, 180, "X");
    other.last_played = now - 240 * 60'000 - 30'000;  // just eligible
    library.db.lock()->tracks.put(other);
    Track& shouter = add_track("shouter", TrackKind::music, 180, "Y");
    shouter.artist = "FELA";
    library.db.lock()->tracks.put(shouter);
    if (c.queued_artist)
      state.rundown.push_back(Item{.type = "track", .track_id = "shouter", .state = "done"});
    if (c.busy) queue("candidate");
    EXPECT_EQ(autodj_pick(state, links, "X", false), c.expected);
  }
}

TEST_F(AutoDjTest, TheArtistRuleSeesTheSongsPickedInTheSameRefill) {
  set("autoDj", {{"rotation", Json::array({{{"category", "X"}}})}, {"jingleEvery", 0}});
  const std::pair<const char*, const char*> songs[] = {
      {"first", "Same"}, {"second", "Same"}, {"other", "Other"}};
  UnixMs last_played = 1;  // least recently played first: the pick's order is known
  for (const auto& [id, artist] : songs) {
    Track& track = add_track(id, TrackKind::music, 180, "X");
    track.artist = artist;
    track.last_played = last_played++;
    library.db.lock()->tracks.put(track);
  }
  // "second" is next by age after "first" but has the same artist, so "other" takes the second
  // slot. The third goes to "second", the one song not yet queued.
  ASSERT_TRUE(autodj_refill(state, links));
  std::vector<std::string> artists;
  for (const Item& item : state.rundown) artists.push_back(tracks.at(item.track_id).artist);
  EXPECT_THAT(artists, ElementsAre("Same", "Other", "Same"));
}

TEST_F(AutoDjTest, ThePickFallsAmongTheLeastRecentlyPlayedThird) {
  std::set<std::string> picked;
  for (int i = 0; i < 7; ++i) {
    Track& track = add_track("t" + std::to_string(i), TrackKind::music, 180, "Z");
    // The steps are about 11.6 days, so all seven are past the four-hour limit and t6 is the
    // oldest. A third of seven, rounded up, is three tracks.
    track.last_played = clock.wall() - (i + 1) * 1'000'000'000LL;
    library.db.lock()->tracks.put(track);
  }
  for (int draw = 0; draw < 200; ++draw) {
    // Without this, earlier draws could count as plays and change the later ones.
    state.session_plays.clear();
    picked.insert(*autodj_pick(state, links, "Z", false));
  }
  EXPECT_EQ(picked, (std::set<std::string>{"t6", "t5", "t4"}));
}

}  // namespace
}  // namespace solvane
