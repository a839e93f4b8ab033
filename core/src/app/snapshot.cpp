/*
 * Gathers the state of the studio's modules into one JSON object. Values that need other locks are
 * read first, then the automation and mixer are copied under both their locks, and the rest is
 * added once these are released. Modules that do not exist are allowed for, so a snapshot can be
 * built while parts of the studio are absent.
 */
#include "app/snapshot.h"

#include <optional>

#include "app/audio_start.h"
#include "app/engine_event_loop.h"
#include "app/phone_start.h"
#include "automation/automation.h"
#include "automation/now_playing.h"
#include "base/json.h"
#include "broadcast/listener_server.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "remote/audio_links.h"
#include "remote/remote_lines.h"
#include "store/store.h"
#include "streamer/streamer.h"

namespace solvane {
namespace {

/// Auto-DJ counts as on unless the settings plainly switch it off.
bool auto_dj_enabled(const Store& store) {
  // Kept in a variable because `enabled` refers into it and must not outlive it.
  const auto settings = store_view(store, Doc::settings);
  const Json& enabled = member(member(*settings, "autoDj"), "enabled");
  // Only a real `false` switches it off: a missing value, null or the number 0 is not a boolean
  // and so counts as on.
  return !enabled.is_boolean() || enabled.get<bool>();
}

// Reads the mixer's state directly, so the caller must hold its lock. `devices` comes in as a
// copy, which spares taking the audio settings' lock under it.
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

// The two locks are taken one after the other, never together, and the mixer is looked at only
// when the headphones are not available. With neither audio nor mixer the answer is no.
bool prelisten_heard(const AppState& app) {
  if (app.audio && app.audio->device_status.lock()->cue_ok) return true;
  return app.mixer && app.mixer->state.lock()->mix.monitor.main_role != kMainRoleProgram;
}

Json studio_snapshot(AppState& app) {
  app.latest_snapshot.count_build();
  // Has to come before the block below, because it takes the mixer's lock itself.
  const bool cue_heard = prelisten_heard(app);
  const auto holders =
      app.audio_links ? mic_slot_holders(*app.audio_links) : std::map<std::uint32_t, std::string>();
  Json mics = app.mixer ? mic_slot_entries(mixer_strips(*app.mixer), holders) : Json::array();
  Json djs = app.audio_links ? dj_links_snapshot(*app.audio_links) : Json::array();
  const Json devices = app.audio ? app.audio->devices_setting.copy() : Json();
  Json outputs = app.streamer ? outputs_status_list(*app.streamer) : Json::object();

  // The automation's and the mixer's parts of one snapshot agree with each other: both locks are
  // held while they are copied, the automation's first, as everywhere. The rundown's text is built
  // after both are let go.
  AutomationPicture picture;
  Json taken = Json::object();
  {
    // The optionals take a lock only if its module exists, yet hold it to the end of the block,
    // where the mixer's is released first.
    std::optional<Locked<Automation>> automation;
    if (app.playout) automation.emplace(app.playout->state.lock());
    std::optional<Locked<MixerState>> mixer;
    if (app.mixer) mixer.emplace(app.mixer->state.lock());
    if (automation) picture = automation_picture(**automation);
    if (app.engine_reports) {
      const auto cued = app.engine_reports->prelisten.lock();
      // Null when nothing is being pre-listened, so the key is there whenever the engine reports
      // are.
      taken["cue"] = *cued ? Json((*cued)->track_id) : Json();
    }
    if (mixer) add_mixer_fields(taken, **mixer, devices);
  }
  Json snapshot = app.playout ? automation_snapshot(std::move(picture)) : Json::object();
  // Merged after the automation's part, so for a key found in both, the value in `taken` wins.
  for (auto& [key, value] : taken.items()) snapshot[key] = std::move(value);
  snapshot["cueHeard"] = cue_heard;
  snapshot["autoDj"] = auto_dj_enabled(*app.doc_store);
  // Without its module this key is not set here, and likewise "cartsPlaying" and "np"; "outputs",
  // "remotes" and "server" become empty objects, "djs" and "mics" empty arrays, and "phones" null.
  if (app.audio) snapshot["audio"] = device_status_to_json(app.audio->device_status.copy());
  snapshot["outputs"] = std::move(outputs);
  snapshot["remotes"] = app.remote_lines ? remotes_status_list(*app.remote_lines) : Json::object();
  snapshot["server"] =
      app.listener_server ? mount_status_list(*app.listener_server) : Json::object();
  if (app.engine_reports) snapshot["cartsPlaying"] = app.engine_reports->playing_carts.copy();
  if (app.now_playing) snapshot["np"] = app.now_playing->record.copy();
  snapshot["djs"] = std::move(djs);
  snapshot["mics"] = std::move(mics);
  snapshot["phones"] = app.phone ? phone_status_snapshot(app.phone->shared) : Json();
  return snapshot;
}

}  // namespace solvane
