#include "app/tick.h"

#include "app/snapshot.h"
#include "auth/pairing.h"
#include "automation/automation.h"
#include "automation/dead_air.h"
#include "base/interval.h"
#include "base/json.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kTickPeriod = 20ms;

class Tick {
 public:
  explicit Tick(AppState& app) : app_(app) {}

  void operator()() {
    if (!recovered_) {
      automation_recover(*app_.playout);
      recovered_ = true;
    }
    step_decks();
    const Instant now = monotonic_now();
    if (save_.is_due(now)) {
      playout_save_session(*app_.playout);
      save_paired_computers(*app_.doc_store, *app_.security_state);
    }
    if (dead_air_.is_due(now)) dead_air_watch(*app_.dead_air);
    if (app_.changed && snapshot_.is_due(now)) {
      app_.changed = false;
      emit_event(app_.event_bus, "studio", studio_snapshot(app_));
    }
  }

 private:
  void step_decks() {
    const auto automation = app_.playout->state.lock();
    automation_deck_step(*automation, app_.playout->links);
    if (std::exchange(automation->changed, false)) app_.changed = true;
  }

  AppState& app_;
  bool recovered_ = false;
  Interval save_{4s};
  Interval snapshot_{150ms};
  Interval dead_air_{500ms};
};

}  // namespace

std::jthread start_tick(AppState& app) {
  return start_periodic_thread("automation", kTickPeriod, Tick(app));
}

}  // namespace solvane
