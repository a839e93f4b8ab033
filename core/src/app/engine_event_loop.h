#pragma once

// The "engine-events" thread: the one reader of the engine's events. It hands a finished deck to
// whoever plays it, keeps the carts that sound and the pre-listen slot up to date, and turns each
// meter record, 20 a second while the engine renders, into the "meters" push event.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "audio/deck_status.h"
#include "audio/engine_events.h"
#include "automation/prelisten.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"

namespace solvane {

/// What the engine's events keep up to date for the rest of the studio. Each part has its own
/// lock, which comes after the automation's and the mixer's.
struct EngineReports {
  Guarded<std::set<std::uint32_t>> playing_carts;
  Guarded<std::optional<Prelisten>> prelisten;
  /// The last "meters" payload, null before the first; the dead-air watch reads it.
  Guarded<Json> last_meters;
};

struct EngineEventLinks {
  EngineReports& reports;
  EventBus& bus;
  std::atomic<bool>& changed;
  const Clock& clock;
  /// A programme deck played to its end. Called on this thread, which may wait for it.
  std::function<void(std::size_t deck)> programme_deck_finished;
  /// The "meters" entries of the programme and pre-listen decks, or an empty array when they
  /// cannot be had at once: the meters never wait for the automation.
  std::function<Json()> deck_progress;
};

void engine_event_handle(const EngineEventLinks& links, EngineEvent event);

/// A track's points, in seconds from the start of its file. A cue-out of 0, or at or beyond the
/// duration, means the end of the file.
struct TrackPoints {
  double cue_in = 0;
  double cue_out = 0;
  double duration = 0;
};

/// One deck in the "meters" event: played time "pos", remaining "rem" and length "len".
Json deck_progress_entry(std::size_t slot, const TrackPoints& track, const DeckStatus& status);

/// Starts "engine-events" on the engine of `app.audio`, reporting into `app.engine_reports`.
[[nodiscard]] std::jthread start_engine_events(AppState& app);

}  // namespace solvane
