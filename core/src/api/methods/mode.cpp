#include "api/method_table.h"
#include "automation/automation.h"

namespace solvane {

void add_mode_methods(MethodTable& methods) {
  methods.add("mode:set", [](Call& call) -> Reply {
    const auto automation = call.app.playout->state.lock();
    automation->mode = call.text("mode") == "assist" ? "assist" : "auto";
    automation->changed = true;
    return true;
  });
}

}  // namespace solvane
