/*
 * Starts and stops pre-listening to a track, from the position given in "at", through the
 * prelisten state that the app holds.
 */
#include "api/method_table.h"
#include "app/snapshot.h"
#include "automation/prelisten.h"

namespace solvane {

void add_cue_methods(MethodTable& methods) {
  methods.add("cue:play", [](Call& call) -> Reply {
    const auto cued = automation_cue_track(*call.app.prelisten, call.text("trackId"),
                                           number_at(call.params, "at"));
    // A refused cue answers with its own error, before prelisten_heard is asked.
    if (!cued) return Failure(cued.error());
    return Json{{"heard", prelisten_heard(call.app)}};
  });

  methods.add("cue:stop", [](Call& call) -> Reply {
    prelisten_stop(*call.app.prelisten);
    return true;
  });
}

}  // namespace solvane
