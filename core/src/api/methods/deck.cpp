/*
 * Operates the deck by hand: next, pause and stop. Each command changes the automation under the
 * playout lock and then saves the session at once, so a restart finds the deck as the operator
 * left it.
 */
#include "api/method_table.h"
#include "automation/automation.h"

namespace solvane {

void add_deck_methods(MethodTable& methods) {
  methods.add("deck:next", [](Call& call) -> Reply {
    Playout& playout = *call.app.playout;
    // The lock is a temporary that ends with this statement, so the save below runs without it.
    const Result<> started =
        automation_play_next(*playout.state.lock(), playout.links, "manual", std::nullopt, 0);
    // Or a crash before the next periodic save resumes the item that was taken off.
    playout_save_session_now(playout);
    return to_reply(started);
  });
  methods.add("deck:pause", [](Call& call) -> Reply {
    Playout& playout = *call.app.playout;
    // A request without a readable "paused" pauses.
    const bool paused = as_bool(call["paused"]).value_or(true);
    automation_set_paused(*playout.state.lock(), playout.links, paused);
    playout_save_session_now(playout);
    return true;
  });
  methods.add("deck:stop", [](Call& call) -> Reply {
    Playout& playout = *call.app.playout;
    automation_stop_deck(*playout.state.lock(), playout.links, false);
    playout_save_session_now(playout);
    return true;
  });
}

}  // namespace solvane
