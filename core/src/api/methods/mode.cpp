#include "api/method_table.h"
#include "automation/automation.h"

namespace solvane {

void add_mode_methods(MethodTable& methods) {
  methods.add("mode:set", [](Call& call) -> Reply {
    Playout& playout = *call.app.playout;
    {
      const auto automation = playout.state.lock();
      automation->mode = call.text("mode") == "assist" ? "assist" : "auto";
      automation->changed = true;
    }
    // Recovery after a crash resumes the rundown in "auto" only: an operator who has just taken
    // over live must not find the automation playing on after a restart.
    playout_save_session_now(playout);
    return true;
  });
}

}  // namespace solvane
