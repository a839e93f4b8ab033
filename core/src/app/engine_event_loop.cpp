/*
 * Carries what the engine reports to the rest of the studio. One thread receives the events in
 * turn, and std::visit picks the handler for each kind. The handlers write the shared reports
 * under their locks, raise the changed flag when the screens' picture is out of date, and pass the
 * end of a programme deck to the automation.
 */
#include "app/engine_event_loop.h"

#include <algorithm>
#include <ranges>

#include "app/audio_start.h"
#include "automation/automation.h"
#include "logger/event_bus.h"
#include "platform/thread.h"

namespace solvane {
namespace {

struct EventHandler {
  const EngineEventLinks& links;

  void operator()(const DeckFinished& finished) const {
    // No report lock is held during this call: the callback takes the automation's lock, which
    // comes before those of the reports.
    if (finished.deck != kPrelistenDeck) {
      links.programme_deck_finished(finished.deck);
      return;
    }
    {
      // The event may come after the next track was put on the deck: that one stays.
      const auto slot = links.reports.prelisten.lock();
      if (*slot && (*slot)->status->state == DeckState::finished) slot->reset();
    }
    links.changed = true;
  }

  void operator()(const CartFinished& finished) const {
    links.reports.playing_carts.lock()->erase(finished.id);
    links.changed = true;
  }

  void operator()(const Meters& meters) const {
    refresh_playing_carts(meters);
    Json payload = {{"m", meters_to_json(meters)},
                    {"decks", links.deck_progress()},
                    {"cue", prelisten_progress()},
                    {"t", links.clock.wall()}};
    *links.reports.last_meters.lock() = payload;
    emit_event(links.bus, "meters", payload);
  }

  void refresh_playing_carts(const Meters& meters) const {
    std::set<std::uint32_t> sounding;
    for (const CartMeter& cart : meters.carts_playing) sounding.insert(cart.id);
    const auto playing = links.reports.playing_carts.lock();
    // Meter records repeat many times a second, so the flag goes up only when the set differs.
    // With {3, 7} stored, a record listing 7 alone stores {7} and raises it; the next such record
    // changes nothing.
    if (*playing == sounding) return;
    *playing = std::move(sounding);
    links.changed = true;
  }

  Json prelisten_progress() const {
    const auto slot = links.reports.prelisten.lock();
    if (!*slot) return nullptr;
    return {{"trackId", (*slot)->track_id}, {"pos", (*slot)->status->position()}};
  }
};

Json programme_deck_progress(Playout& playout) {
  Json entries = Json::array();
  // An empty array means that no programme deck is loaded or that the lock was taken; the reader
  // cannot tell which.
  const auto automation = playout.state.try_lock();
  if (!automation) return entries;
  for (std::size_t deck = 0; deck < kPrelistenDeck; ++deck) {
    const auto& slot = automation->decks[deck];
    if (!slot) continue;
    const TrackPoints points{slot->track.cue_in, slot->track.cue_out, slot->track.duration};
    entries.push_back(deck_progress_entry(deck, points, *slot->status));
  }
  return entries;
}

}  // namespace

void engine_event_handle(const EngineEventLinks& links, EngineEvent event) {
  std::visit(EventHandler{links}, event);
}

// With cue_in 5, cue_out 180, duration 200 and the position at 65, this gives pos 60, rem 115 and
// len 175. With cue_out 0 the end is 200, so rem is 135 and len 195. Past the end rem stays 0
// while pos goes on growing.
Json deck_progress_entry(std::size_t slot, const TrackPoints& track, const DeckStatus& status) {
  const bool cue_out_ends = track.cue_out > 0 && track.cue_out < track.duration;
  const double end = cue_out_ends ? track.cue_out : track.duration;
  const double position = status.position();
  return {{"deck", slot},
          {"pos", position - track.cue_in},
          {"rem", std::max(end - position, 0.0)},
          {"len", end - track.cue_in}};
}

std::jthread start_engine_events(AppState& app) {
  return start_thread("engine-events", [&app](const std::stop_token& stop) {
    const EngineEventLinks links{
        .reports = *app.engine_reports,
        .bus = app.event_bus,
        .changed = app.changed,
        .clock = real_clock(),
        .programme_deck_finished =
            [&app](std::size_t deck) {
              // The temporary lock lasts to the end of the statement, so the automation's state
              // stays locked through the whole call.
              automation_deck_finished(*app.playout->state.lock(), app.playout->links, deck);
            },
        .deck_progress = [&app] { return programme_deck_progress(*app.playout); },
    };
    while (auto event = app.audio->engine_events.receive(stop)) {
      engine_event_handle(links, std::move(*event));
    }
  });
}

}  // namespace solvane
