#include "api/method_table.h"
#include "app/audio_start.h"
#include "automation/prelisten.h"
#include "mixer/mixer.h"

namespace solvane {
namespace {

/// A pre-listen is heard on the headphones, or on the main output while that is a monitor.
bool prelisten_heard(AppState& app) {
  if (app.audio->device_status.lock()->cue_ok) return true;
  return app.mixer->state.lock()->mix.monitor.main_role != kMainRoleProgram;
}

}  // namespace

void add_cue_methods(MethodTable& methods) {
  methods.add("cue:play", [](Call& call) -> Reply {
    const auto cued = automation_cue_track(*call.app.prelisten, call.text("trackId"),
                                           number_at(call.params, "at"));
    if (!cued) return Failure(cued.error());
    return Json{{"heard", prelisten_heard(call.app)}};
  });

  methods.add("cue:stop", [](Call& call) -> Reply {
    prelisten_stop(*call.app.prelisten);
    return true;
  });
}

}  // namespace solvane
