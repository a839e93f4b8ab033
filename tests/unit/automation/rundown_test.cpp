/*
 * Checks the rules by which the rundown, the ordered list of items to play, is edited, trimmed,
 * saved and resumed. Most tests build a small rundown with the item on air marked both in the list
 * and on a deck, apply one operation and compare the order of uids. The item on air is the fixed
 * point: inserts and moves land behind it, and it can be neither removed nor requeued. The last
 * test goes through the automation with a manual clock, because resuming depends on the time
 * passed since the session was saved.
 */
#include "playout_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;

struct RundownTest : PlayoutTest {
  /// Items named by their track ids; the one named `on_air` plays on deck 0.
  void make(std::initializer_list<const char*> names, const char* on_air = nullptr) {
    // Starting from a fresh state lets a test call this once per case without decks or items left
    // from the last one.
    state = Automation{};
    for (const char* name : names) {
      // The rundown is a vector, so this reference holds only until the next item is queued.
      Item& item = queue(name);
      item.uid = name;
      if (on_air && std::string_view(name) == on_air) {
        item.state = "playing";
        // The slot carries the item's uid, which ties the deck to the item. The engine is not
        // involved; a bare status is enough here.
        state.decks[0] = DeckSlot{.uid = name, .status = std::make_shared<DeckStatus>()};
        state.current_deck = 0;
      }
    }
  }

  std::vector<std::string> uids() const {
    std::vector<std::string> all;
    for (const Item& item : state.rundown) all.push_back(item.uid);
    return all;
  }

  std::vector<Item> news(std::initializer_list<const char*> names) {
    std::vector<Item> items;
    for (const char* name : names) items.push_back(Item{.uid = name, .state = "queued"});
    return items;
  }
};

TEST_F(RundownTest, NothingGoesInAtOrBeforeTheItemOnAir) {
  struct Case {
    std::optional<std::size_t> at;
    const char* on_air;
    std::vector<std::string> expected;
  };
  // With b on air at index 1, a request for index 0 is moved up to index 2. With nothing on air
  // index 0 is the front, 99 is cut to the end, and no index means the end. X stays before Y
  // throughout.
  const Case cases[] = {
      {0, "b", {"a", "b", "X", "Y", "c"}},
      {std::nullopt, "b", {"a", "b", "c", "X", "Y"}},
      {0, nullptr, {"X", "Y", "a", "b", "c"}},
      {99, nullptr, {"a", "b", "c", "X", "Y"}},
  };
  for (const Case& c : cases) {
    make({"a", "b", "c"}, c.on_air);
    rundown_insert_items(state, news({"X", "Y"}), c.at);
    EXPECT_EQ(uids(), c.expected);
  }
  make({"a", "b"}, "b");
  rundown_queue_next(state, news({"X"}));
  EXPECT_THAT(uids(), ElementsAre("a", "b", "X")) << "nothing queued after the item on air";
}

TEST_F(RundownTest, OnlyTheOldestPlayedItemsBeyondASavedSessionAreForgotten) {
  make({"early"});
  // 808 items in all: early, p0 to p804, air and next. Eight must go to leave 800, and these are
  // p0 to p7, the oldest played ones. Both "done" and "error" count as played.
  for (int i = 0; i < 805; ++i) {
    Item& played = queue("song");
    played.uid = "p" + std::to_string(i);
    played.state = i % 2 ? "done" : "error";
  }
  Item& air = queue("air");
  air.uid = "air";
  air.state = "playing";
  queue("next").uid = "next";
  rundown_forget_played(state);
  ASSERT_EQ(state.rundown.size(), 800U);
  EXPECT_EQ(state.rundown[0].uid, "early") << "a queued item stays, however old";
  EXPECT_EQ(state.rundown[1].uid, "p8");
  EXPECT_EQ(state.rundown[799].uid, "next");
  EXPECT_EQ(state.rundown[798].uid, "air");
  rundown_forget_played(state);
  EXPECT_EQ(state.rundown.size(), 800U) << "a rundown of the kept size is left alone";
}

TEST_F(RundownTest, ARequestCannotQueueMoreThanTheRundownHolds) {
  make({"old"});
  state.rundown[0].state = "done";
  // These items have no uid, which is how the check below can tell them from "old".
  const auto many = [](std::size_t count) {
    return std::vector<Item>(count, Item{.state = "queued"});
  };
  {
    // The limit applies while this object lives; the insert after the block goes past it.
    const RequestWrites request;
    rundown_insert_items(state, many(5000), std::nullopt);
    // 1 played item + 5000 + 4999 makes exactly 10,000, so the next insert is the first that needs
    // room.
    rundown_insert_items(state, many(4999), std::nullopt);
    EXPECT_EQ(state.rundown.size(), 10'000U);
    rundown_insert_items(state, many(1), std::nullopt);
    EXPECT_EQ(state.rundown.size(), 10'000U) << "a played item gives way";
    EXPECT_NE(state.rundown[0].uid, "old");
    // No played item is left to give way, so the insert is refused as a whole.
    EXPECT_THROW(rundown_insert_items(state, many(1), std::nullopt), TooLargeToStore);
    EXPECT_EQ(state.rundown.size(), 10'000U) << "nothing changed";
  }
  rundown_insert_items(state, many(1), std::nullopt);
  EXPECT_EQ(state.rundown.size(), 10'001U) << "the studio's own inserts are always taken";
}

TEST_F(RundownTest, MovesLandInFrontOfTheTargetAndNeverBeforeTheItemOnAir) {
  struct Case {
    const char* uid;
    std::size_t to;
    const char* on_air;
    std::vector<std::string> expected;
  };
  // The target index counts positions before the item is taken out: a to 2 means in front of c,
  // giving b, a, c, and 3 means the end. With a on air, c asked to go to 0 lands just behind it,
  // and a itself does not move. An unknown uid changes nothing.
  const Case cases[] = {
      {"a", 2, nullptr, {"b", "a", "c"}},      {"a", 3, nullptr, {"b", "c", "a"}},
      {"c", 0, "a", {"a", "c", "b"}},          {"a", 2, "a", {"a", "b", "c"}},
      {"nobody", 0, nullptr, {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    make({"a", "b", "c"}, c.on_air);
    rundown_move_item(state, c.uid, c.to);
    EXPECT_EQ(uids(), c.expected) << c.uid << " to " << c.to;
  }
}

TEST_F(RundownTest, TheItemOnAirCannotBeRemovedOrRequeued) {
  make({"a", "b"}, "a");
  rundown_remove_item(state, "a");
  rundown_requeue_item(state, "a");
  EXPECT_EQ(state.rundown[0].state, "playing");
  rundown_remove_item(state, "b");
  EXPECT_THAT(uids(), ElementsAre("a"));
}

TEST_F(RundownTest, ItemsFromRequestsAreCutAndTyped) {
  // Sixty characters lie between the two limits: a bare string is cut at 200 and stays whole,
  // while a trackId in an object is cut at 40.
  const std::string sixty(60, 'x');
  EXPECT_EQ(rundown_item_from_json(sixty).track_id, sixty);
  EXPECT_EQ(rundown_item_from_json(std::string(64 * 1024, 'x')).track_id.size(), 200U);
  EXPECT_EQ(rundown_item_from_json(Json{{"trackId", sixty}}).track_id.size(), 40U);
  // Types are matched by exact case, and one that is not known becomes a track.
  EXPECT_EQ(rundown_item_from_json(Json{{"type", "Stop"}}).type, "track");
  const Item note = rundown_item_from_json(Json{{"type", "note"}, {"text", "ä" + sixty}});
  EXPECT_EQ(note.type, "note");
  EXPECT_EQ(note.state, "queued");
  EXPECT_EQ(note.uid.size(), 12U);
  EXPECT_EQ(note.uid[8], '-');
  Json many = Json::array();
  for (int i = 0; i < 6000; ++i) many.push_back("t");
  // Restoring stops at 5000 items, whatever the length of the stored list.
  EXPECT_EQ(rundown_restore_items(many).size(), 5000U);
}

TEST_F(RundownTest, OnlyASpotCarriesItsBreak) {
  Item item = rundown_item_from_json(Json{{"trackId", "t"}});
  EXPECT_FALSE(item_to_json(item).contains("ad"));
  item.ad = Json{{"breakId", "b1"}};
  const Json written = item_to_json(item);
  EXPECT_EQ(written.at("ad"), item.ad);
  EXPECT_EQ(rundown_item_deserialize(written)->ad, item.ad);
}

TEST_F(RundownTest, StoredItemsOfTheWrongTypeAreDropped) {
  // One bad field drops its whole item: a fractional startedAt, a string for auto, a null text.
  // The 7 is no object at all. The mode is matched by exact case too, so "Assist" is not taken.
  const Json session = json_literal(R"({"rundown": [
      {"uid": "a", "startedAt": 12.5}, {"uid": "b", "auto": "yes"}, {"uid": "c", "type": "track"},
      7, {"uid": "d", "text": null}], "mode": "Assist"})");
  rundown_load(state, session);
  EXPECT_THAT(uids(), ElementsAre("c"));
  EXPECT_EQ(state.mode, "auto");
}

TEST_F(RundownTest, TheSavedWindowKeepsTheLast800Items) {
  state = Automation{};
  for (int i = 0; i < 1000; ++i) queue("t").uid = std::to_string(i);
  state.rundown[100].state = "playing";
  state.decks[1] = DeckSlot{.uid = "100", .status = std::make_shared<DeckStatus>()};
  // The file position is 480,000 frames / 48,000 = 10 s. The saved position counts from the
  // cue-in, so 10 - 4 = 6.
  state.decks[1]->status->start_frame = 48'000 * 10;
  state.decks[1]->track.cue_in = 4;
  state.current_deck = 1;
  const Json saved = rundown_save(state, 1234);
  EXPECT_EQ(saved.at("rundown").size(), 800U);
  EXPECT_EQ(saved.at("rundown")[0].at("uid"), "200");
  // The index is relative to the saved window, which starts at item 200. The item on air is number
  // 100, so the index is 100 - 200 = -100.
  EXPECT_EQ(saved.at("index"), -100);
  EXPECT_EQ(saved.at("pos"), 6.0);
  EXPECT_EQ(saved.at("savedAt"), 1234);
  state.current_deck.reset();
  // Item 100 is still marked "playing", but without a current deck nothing counts as on air.
  EXPECT_EQ(rundown_save(state, 0).at("index"), -1);
  EXPECT_EQ(rundown_save(state, 0).at("pos"), 0.0);
}

TEST_F(PlayoutTest, ResumingPicksUpWhereTheStationWouldBeByNow) {
  add_track("a", TrackKind::music, 200);
  add_track("b", TrackKind::music, 200);
  struct Case {
    double pos;
    std::int64_t saved_ago_ms;
    std::vector<std::string> states;
    double start;
  };
  // 100 s + 30 s away is 130 s into a. 190 + 15 = 205 is 5 s past the end of a, so b starts at 5
  // s. At 199.5 only half a second of a is left, which counts as over, and b starts at its
  // beginning.
  const Case cases[] = {
      {100, 30'000, {"playing", "queued"}, 130},
      {190, 15'000, {"done", "playing"}, 5},
      {199.5, 0, {"done", "playing"}, 0},
  };
  for (const Case& c : cases) {
    state = Automation{};
    queue("a").state = "playing";
    queue("b");
    const Json session{{"index", 0}, {"pos", c.pos}, {"savedAt", clock.wall() - c.saved_ago_ms}};
    ASSERT_TRUE(automation_resume(state, links, session));
    EXPECT_EQ(state.rundown[0].state, c.states[0]) << c.pos;
    EXPECT_EQ(state.rundown[1].state, c.states[1]) << c.pos;
    EXPECT_NEAR(loads.back()->position(), c.start, 1e-3);
  }
  state = Automation{};
  queue("a").state = "playing";
  // 21,601 s is one second more than six hours. A session that old is not resumed, and the item it
  // had on air is marked done instead of staying "playing".
  const Json stale{{"index", 0}, {"pos", 10}, {"savedAt", clock.wall() - 21'601'000}};
  EXPECT_FALSE(automation_resume(state, links, stale));
  EXPECT_EQ(state.rundown[0].state, "done");
  state.rundown[0].state = "playing";
  const Json far_past{{"index", 0}, {"pos", 0}, {"savedAt", INT64_MIN}};
  EXPECT_FALSE(automation_resume(state, links, far_past)) << "the elapsed time saturates";
  EXPECT_EQ(state.rundown[0].state, "done");
  state.mode = "assist";
  EXPECT_FALSE(automation_resume(state, links, Json{{"index", 0}}));
}

}  // namespace
}  // namespace solvane
