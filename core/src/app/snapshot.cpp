#include "app/snapshot.h"

#include "app/audio_start.h"
#include "base/json.h"

namespace solvane {

Json studio_snapshot(AppState& app) {
  Json snapshot = Json::object();
  if (app.audio) snapshot["audio"] = device_status_to_json(app.audio->device_status.copy());
  return snapshot;
}

}  // namespace solvane
