#include "app/snapshot.h"

#include "app/audio_start.h"
#include "app/engine_event_loop.h"
#include "automation/automation.h"
#include "automation/now_playing.h"
#include "base/json.h"
#include "broadcast/listener_server.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/store.h"

namespace solvane {
namespace {

/// Auto-DJ counts as on unless the settings plainly switch it off.
bool auto_dj_enabled(const Store& store) {
  const Json& enabled = member(member(*store_view(store, Doc::settings), "autoDj"), "enabled");
  return !enabled.is_boolean() || enabled.get<bool>();
}

void add_mixer_fields(Json& snapshot, const MixerState& mixer, const Json& devices) {
  Json strips = Json::array();
  for (const StripCfg& strip : mixer.strips) strips.push_back(strip_cfg_to_json(strip));
  snapshot["strips"] = std::move(strips);
  Json indexes = Json::object();
  for (const auto& [id, index] : mixer.strip_indexes) indexes[id] = index;
  snapshot["stripIdx"] = std::move(indexes);
  snapshot["mix"] = mix_cfg_to_json(mixer.mix);
  snapshot["master"] = master_cfg_to_json(mixer.master.master_cfg);
  snapshot["masterPreset"] = mixer.master.master_preset;
  snapshot["talkover"] = mixer.talkover;
  snapshot["devices"] = devices;
}

}  // namespace

bool prelisten_heard(const AppState& app) {
  if (app.audio && app.audio->device_status.lock()->cue_ok) return true;
  return app.mixer && app.mixer->state.lock()->mix.monitor.main_role != kMainRoleProgram;
}

Json studio_snapshot(AppState& app) {
  Json snapshot = app.playout ? automation_snapshot(*app.playout->state.lock()) : Json::object();
  if (app.now_playing) snapshot["np"] = app.now_playing->record.copy();
  snapshot["cueHeard"] = prelisten_heard(app);
  // Remote microphones have no holders until the studio takes links from other computers.
  Json mics = app.mixer ? mic_slot_entries(mixer_strips(*app.mixer), {}) : Json::array();

  snapshot["autoDj"] = auto_dj_enabled(*app.doc_store);
  if (app.mixer) {
    const Json devices = app.audio ? app.audio->devices_setting.copy() : Json();
    add_mixer_fields(snapshot, *app.mixer->state.lock(), devices);
  }
  if (app.audio) snapshot["audio"] = device_status_to_json(app.audio->device_status.copy());
  if (app.engine_reports) {
    EngineReports& reports = *app.engine_reports;
    {
      const auto cued = reports.prelisten.lock();
      snapshot["cue"] = *cued ? Json((*cued)->track_id) : Json();
    }
    snapshot["cartsPlaying"] = reports.playing_carts.copy();
  }
  snapshot["mics"] = std::move(mics);
  if (app.listener_server) snapshot["server"] = mount_status_list(*app.listener_server);
  return snapshot;
}

}  // namespace solvane
