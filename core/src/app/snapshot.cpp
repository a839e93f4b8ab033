#include "app/snapshot.h"

#include "app/audio_start.h"
#include "app/engine_event_loop.h"
#include "base/json.h"

namespace solvane {

Json studio_snapshot(AppState& app) {
  Json snapshot = Json::object();
  if (app.audio) snapshot["audio"] = device_status_to_json(app.audio->device_status.copy());
  if (app.engine_reports) {
    EngineReports& reports = *app.engine_reports;
    {
      const auto cued = reports.prelisten.lock();
      snapshot["cue"] = *cued ? Json((*cued)->track_id) : Json();
    }
    snapshot["cartsPlaying"] = reports.playing_carts.copy();
  }
  return snapshot;
}

}  // namespace solvane
