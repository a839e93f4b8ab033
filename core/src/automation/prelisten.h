#pragma once

// Pre-listen: a library track on the engine's third deck, which only the headphones hear, from
// any point of its file. The programme is never touched. Any thread but a render thread may call
// these; they take the library's lock and the slot's, never both at once.

#include <atomic>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "audio/deck_status.h"
#include "audio/engine_commands.h"
#include "automation/short_threads.h"
#include "base/guarded.h"
#include "base/result.h"
#include "library/library.h"

namespace solvane {

/// The track on the pre-listen deck.
struct Prelisten {
  std::string track_id;
  std::shared_ptr<const DeckStatus> status;
};

/// How long a started pre-listen waits for its decoder before it plays whatever is there.
inline constexpr auto kPrelistenPrimeWait = 2s;

struct PrelistenDeck {
  PrelistenDeck(LibraryState& library, EngineCommands& engine,
                Guarded<std::optional<Prelisten>>& slot, std::atomic<bool>& changed)
      : library(library), engine(engine), slot(slot), changed(changed) {}
  PrelistenDeck(const PrelistenDeck&) = delete;
  PrelistenDeck& operator=(const PrelistenDeck&) = delete;

  LibraryState& library;
  EngineCommands& engine;
  /// What the deck holds. The engine's reports empty it when the track has played to its end.
  Guarded<std::optional<Prelisten>>& slot;
  /// Set when the slot changes, for the screens.
  std::atomic<bool>& changed;

  /// The threads that start each load once primed. Last, so that they end first.
  ShortThreads starters;
};

/// Loads the track from `offset_seconds` into its file (a negative offset counts as 0) in place
/// of whatever the deck held, and starts it as soon as half a second is decoded. Returns before
/// that; a file that does not decode then plays nothing. Error: "No such track".
Result<> automation_cue_track(PrelistenDeck& deck, const std::string& track_id,
                              double offset_seconds);

/// Starts the deck once the load is primed, or after `kPrelistenPrimeWait` with whatever the
/// decoder has delivered by then. The body of the starter thread.
void cue_play_when_primed(EngineCommands& engine, const DeckStatus& status,
                          const std::stop_token& stop);

/// Unloads the deck and empties the slot.
void prelisten_stop(PrelistenDeck& deck);

}  // namespace solvane
