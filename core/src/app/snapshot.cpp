#include "app/snapshot.h"

#include "app/audio_start.h"
#include "automation/automation.h"
#include "automation/now_playing.h"
#include "base/json.h"

namespace solvane {

Json studio_snapshot(AppState& app) {
  Json snapshot = app.playout ? automation_snapshot(*app.playout->state.lock()) : Json::object();
  if (app.now_playing) snapshot["np"] = app.now_playing->record.copy();
  if (app.audio) snapshot["audio"] = device_status_to_json(app.audio->device_status.copy());
  return snapshot;
}

}  // namespace solvane
