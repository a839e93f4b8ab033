// Operators do things in any order. Whatever they do, no item may stay "playing" on a deck that
// nobody will start or finish again, no item that started may lack its as-run entry, and a pause
// always holds the deck on air.

#include <random>

#include "playout_fixture.h"

namespace solvane {
namespace {

struct RandomWalk : PlayoutTest {
  RandomWalk() {
    set("autoDj", {{"enabled", true}, {"jingleEvery", 2}});
    set("crossfade", {{"seconds", 2}});
    for (int i = 0; i < 6; ++i) add_track("song" + std::to_string(i), TrackKind::music, 20 + i);
    add_track("jingle", TrackKind::jingle, 3, "Jingles");
  }

  template <class T>
  T draw(T low, T high) {
    return std::uniform_int_distribution<T>(low, high)(random);
  }

  Json some_item() {
    switch (draw(0, 5)) {
      case 0:
        return Json{{"type", "stop"}};
      case 1:
        return Json{{"type", "note"}, {"text", "AD BREAK"}};
      case 2:
        return Json{{"type", "category"}, {"category", draw(0, 1) ? "Pop" : "None"}};
      case 3:
        return "missing";
      default:
        return "song" + std::to_string(draw(0, 5));
    }
  }

  std::string some_uid() {
    if (state.rundown.empty()) return {};
    return state.rundown[draw<std::size_t>(0, state.rundown.size() - 1)].uid;
  }

  void act() {
    switch (draw(0, 12)) {
      case 0:
        (void)next("manual");
        break;
      case 1:
        automation_set_paused(state, links, !state.paused);
        break;
      case 2:
        automation_stop_deck(state, links, draw(0, 1) == 1);
        break;
      case 3: {
        std::vector<Item> items;
        for (int i = draw(1, 3); i > 0; --i) items.push_back(rundown_item_from_json(some_item()));
        if (draw(0, 1)) {
          rundown_queue_next(state, std::move(items));
        } else {
          rundown_insert_items(state, std::move(items), draw<std::size_t>(0, 10));
        }
        break;
      }
      case 4:
        rundown_remove_item(state, some_uid());
        break;
      case 5:
        rundown_requeue_item(state, some_uid());
        break;
      case 6:
        // The DJ takes over, at once or at the end of the track, or gives the programme back.
        automation_dj_on_air(state, links, draw(0, 1) == 1, draw(0, 1) == 1);
        break;
      case 7:
        state.mode = draw(0, 3) == 0 ? "assist" : "auto";
        break;
      case 8:
        rundown_clear_played(state);
        break;
      case 9:
        automation_backup_audio(state, links);
        break;
      default:
        play(draw(0, 2500) / 100.0);
        break;
    }
    engine.run();
    // The decoders: most prime, some fail, some take too long.
    for (const auto& status : loads) {
      const int fate = draw(0, 19);
      if (fate == 0) status->error = true;
      if (fate > 2) status->primed = true;
    }
    loads.clear();
    clock.advance(std::chrono::milliseconds(draw(20, 3000)));
    tick();
  }

  /// The decks whose item may still be "playing": the one on air, and the one it replaces.
  std::set<std::string> uids_on_decks() const {
    std::set<std::string> uids;
    if (state.current_deck && state.decks[*state.current_deck]) {
      uids.insert(state.decks[*state.current_deck]->uid);
    }
    if (state.pending && state.pending->kind != TransitionKind::none &&
        state.decks[state.pending->old_deck]) {
      uids.insert(state.decks[state.pending->old_deck]->uid);
    }
    return uids;
  }

  void check(int step) {
    // A pause the screens show holds the deck on air; one that held nothing would keep the
    // dead-air watch from noticing the silence.
    if (state.paused && !state.pending) {
      ASSERT_TRUE(state.current_deck) << "step " << step << ": paused with nothing on air";
      const auto& status = engine.decks[*state.current_deck];
      ASSERT_TRUE(status && status->state == DeckState::paused) << "step " << step;
    }
    const auto on_decks = uids_on_decks();
    std::set<std::pair<std::int64_t, std::string>> logged;
    for (const Json& entry : asrun()) {
      logged.emplace(entry.at("t").get<std::int64_t>(), entry.at("trackId").get<std::string>());
    }
    for (const Item& item : state.rundown) {
      if (item.state == "playing") {
        ASSERT_TRUE(on_decks.contains(item.uid)) << "step " << step << ": " << item.track_id;
      }
      if (item.started_at > 0 && (item.state == "done" || item.state == "error")) {
        ASSERT_TRUE(logged.contains({item.started_at, item.track_id}))
            << "step " << step << ": no as-run entry for " << item.track_id;
      }
    }
  }

  std::mt19937 random;
};

TEST_F(RandomWalk, NothingStaysPlayingOnNoDeckAndEveryStartIsLogged) {
  for (const std::uint32_t seed : {1U, 2U, 3U, 4U, 5U, 6U, 7U, 8U}) {
    SCOPED_TRACE(seed);
    random.seed(seed);
    state = Automation{};
    for (int step = 0; step < 400; ++step) {
      act();
      check(step);
      if (HasFatalFailure()) return;
    }
    automation_settle_orphans(state);
  }
}

}  // namespace
}  // namespace solvane
