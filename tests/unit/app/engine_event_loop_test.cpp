/*
 * Feeds single engine events to engine_event_handle and checks what they leave in the reports, on
 * the bus and in the changed flag. The fixture owns the station, clock and reports and hands them
 * over as one EngineEventLinks; its two callbacks record the finished programme decks and return
 * the deck entries a test has set. The changed flag lives on between the steps of a test, so a
 * step that is judged by it needs the flag cleared first. A table at the end checks the arithmetic
 * of deck_progress_entry alone.
 */
#include "app/engine_event_loop.h"

#include <gmock/gmock.h>

#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

struct EngineEventTest : testing::Test {
  void handle(EngineEvent event) { engine_event_handle(links, std::move(event)); }

  // Keeps the order of the ids, so a test can send the same carts in two orders.
  static Meters with_carts(std::vector<std::uint32_t> ids) {
    Meters meters;
    for (const std::uint32_t id : ids) meters.carts_playing.push_back({id, 1, 10});
    return meters;
  }

  // The slot and the caller share one status object, so a test can still set its frames after the
  // slot is filled.
  std::shared_ptr<DeckStatus> prelisten(std::string track_id, DeckState state) {
    auto status = std::make_shared<DeckStatus>();
    status->state = state;
    *reports.prelisten.lock() = Prelisten{std::move(track_id), status};
    return status;
  }

  TestStation station;
  ManualClock clock;
  EngineReports reports;
  std::vector<std::size_t> finished_decks;
  Json deck_entries = Json::array();
  // Declared after the members it is built from, since members are initialised in that order. The
  // callbacks capture this and read the fixture at the time of the call, so a test may set
  // deck_entries later.
  EngineEventLinks links{
      .reports = reports,
      .bus = station.bus,
      .changed = station.changed,
      .clock = clock,
      .programme_deck_finished = [this](std::size_t deck) { finished_decks.push_back(deck); },
      .deck_progress = [this] { return deck_entries; },
  };
};

TEST_F(EngineEventTest, MetersKeepTheCartsPlayingAndChangeOnlyWhenTheyDo) {
  handle(with_carts({7, 3}));
  EXPECT_EQ(reports.playing_carts.copy(), (std::set<std::uint32_t>{3, 7}));
  // The exchange reads the flag and clears it in one step, so the next check sees only what the
  // next event did.
  EXPECT_TRUE(station.changed.exchange(false));
  handle(with_carts({3, 7}));
  EXPECT_FALSE(station.changed) << "the same carts in another order";
  handle(with_carts({3}));
  EXPECT_EQ(reports.playing_carts.copy(), std::set<std::uint32_t>{3});
  EXPECT_TRUE(station.changed.exchange(false));

  handle(CartFinished{3});
  EXPECT_THAT(reports.playing_carts.copy(), IsEmpty());
  EXPECT_TRUE(station.changed.exchange(false));
  handle(CartFinished{99});
  EXPECT_TRUE(station.changed) << "even for a cart that was not playing";
}

TEST_F(EngineEventTest, MetersBecomeTheEventAndTheLastMeters) {
  deck_entries = Json::array({{{"deck", 0}}});
  Meters meters = with_carts({5});
  meters.lim = 0.7F;
  meters.m = std::numeric_limits<float>::infinity();
  meters.clock = "internal";
  handle(meters);
  const auto events = station.events("meters");
  ASSERT_EQ(events.size(), 1U);
  const Json& payload = events[0];
  EXPECT_EQ(payload.at("t"), clock.wall());
  EXPECT_EQ(payload.at("decks"), deck_entries);
  EXPECT_TRUE(payload.at("cue").is_null()) << "nothing on pre-listen";
  EXPECT_EQ(payload.at("m").at("lim"), 0.699999988079071) << "the float widened, no rounding";
  EXPECT_TRUE(payload.at("m").at("m").is_null()) << "what is not finite";
  EXPECT_EQ(payload.at("m").at("carts_playing"), json_literal("[[5, 1.0, 10.0]]"));
  EXPECT_EQ(json_dump(payload), json_dump(reports.last_meters.copy()));

  EventBus unheard;
  const EngineEventLinks nobody_listens{
      reports, unheard, station.changed, clock, links.programme_deck_finished, links.deck_progress};
  // Moves the time on, so that the record left by the first call would carry another time than the
  // one expected below.
  clock.advance(50ms);
  engine_event_handle(nobody_listens, Meters{});
  EXPECT_EQ(reports.last_meters.copy().at("t"), clock.wall()) << "with nobody listening too";
}

TEST_F(EngineEventTest, MetersShowWherePrelistenIs) {
  const auto status = prelisten("abc", DeckState::playing);
  // 30 s to the start plus 1 s played gives the 31 expected.
  status->start_frame = 30 * 48000;
  status->frames_played = 48000;
  handle(Meters{});
  EXPECT_EQ(station.events("meters").at(0).at("cue"),
            json_literal(R"({"trackId":"abc","pos":31})"));
}

TEST_F(EngineEventTest, AFinishedPrelistenEmptiesItsSlotButALateOneDoesNot) {
  prelisten("new load", DeckState::playing);
  // The slot still holds a playing load, so this finish cannot be its own and the slot must stay
  // filled.
  handle(DeckFinished{kPrelistenDeck});
  EXPECT_TRUE(reports.prelisten.lock()->has_value()) << "the event was for the load before";
  prelisten("old load", DeckState::finished);
  // Cleared by hand, so that only the second finish can set it.
  station.changed = false;
  handle(DeckFinished{kPrelistenDeck});
  EXPECT_FALSE(reports.prelisten.lock()->has_value());
  EXPECT_TRUE(station.changed);
  EXPECT_THAT(finished_decks, IsEmpty());
}

TEST_F(EngineEventTest, FinishedProgrammeDecksGoToThePlayout) {
  handle(DeckFinished{1});
  handle(DeckFinished{0});
  EXPECT_THAT(finished_decks, ElementsAre(1, 0));
}

TEST(DeckProgress, CountsFromTheCueInToTheEnd) {
  // At 12 s, with the first point at 2 and the third at 200, pos is 12 - 2 = 10, rem 200 - 12 =
  // 188 and len 200 - 2 = 198. A second point of 150 becomes the end instead of 200; 0, or 250
  // beyond the third point, does not. Past the end rem stays 0 while pos goes on.
  const struct {
    TrackPoints track;
    double seconds_from_start;
    Json expected;
  } cases[] = {
      {{2, 0, 200}, 12, json_literal(R"({"deck":1,"pos":10.0,"rem":188.0,"len":198.0})")},
      {{2, 150, 200}, 12, json_literal(R"({"deck":1,"pos":10.0,"rem":138.0,"len":148.0})")},
      {{0, 250, 200}, 12, json_literal(R"({"deck":1,"pos":12.0,"rem":188.0,"len":200.0})")},
      {{0, 0, 200}, 201, json_literal(R"({"deck":1,"pos":201.0,"rem":0.0,"len":200.0})")},
  };
  for (const auto& [track, seconds, expected] : cases) {
    DeckStatus status;
    // One second is moved from the start to the frames played, so that the entry is right only if
    // it adds both. The seconds must be at least 1, or the unsigned subtraction wraps.
    status.start_frame = static_cast<std::uint64_t>(seconds * 48000) - 48000;
    status.frames_played = 48000;
    EXPECT_EQ(deck_progress_entry(1, track, status), expected) << json_dump(expected);
  }
}

}  // namespace
}  // namespace solvane
