#include "automation/prelisten.h"

#include <algorithm>

#include "audio/decoder.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kPrimeCheckPeriod = 10ms;

}  // namespace

Result<> automation_cue_track(PrelistenDeck& deck, const std::string& track_id,
                              double offset_seconds) {
  const auto track = library_track_by_id(deck.library, track_id);
  if (!track) return fail("No such track");
  auto status = std::make_shared<DeckStatus>();
  RingConsumer ring = deck_load(to_path(track->path), std::max(offset_seconds, 0.0), status);
  // A pre-listen is heard as the file is: no levelling and no track gain.
  engine_send(deck.engine, LoadDeck{kPrelistenDeck, std::move(ring), status, 0});
  *deck.slot.lock() = Prelisten{track->id, status};
  deck.changed = true;
  deck.starters.start("cue-starter", [&engine = deck.engine, status](const std::stop_token& stop) {
    cue_play_when_primed(engine, *status, stop);
  });
  return {};
}

void cue_play_when_primed(EngineCommands& engine, const DeckStatus& status,
                          const std::stop_token& stop) {
  constexpr auto kChecks = kPrelistenPrimeWait / kPrimeCheckPeriod;
  for (auto check = 0; check < kChecks && !status.primed; ++check) {
    if (!sleep_unless_stopped(stop, kPrimeCheckPeriod)) return;
  }
  // A later load may have replaced this one meanwhile: then that one starts, which is as well.
  engine_send(engine, Play{kPrelistenDeck, 0});
}

void prelisten_stop(PrelistenDeck& deck) {
  engine_send(deck.engine, Unload{kPrelistenDeck});
  deck.slot.lock()->reset();
  deck.changed = true;
}

}  // namespace solvane
