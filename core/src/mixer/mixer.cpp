#include "mixer/mixer.h"

#include <algorithm>
#include <cmath>

#include "base/json.h"
#include "dsp/sample.h"
#include "mixer/strips.h"
#include "presets/builtin_presets.h"
#include "store/store.h"

namespace solvane {
namespace {

/// Made for the default input device when the studio has no strips at all.
constexpr std::uint16_t kMostDefaultStrips = 4;

/// The bus settings in `value`, unless a level among them is so high that its gain is infinite:
/// such a gain would silence the programme for good. The reader refuses numbers that are not
/// finite themselves.
std::optional<MixCfg> usable_mix(const Json& value) {
  auto mix = mix_cfg_from_json(value);
  if (!mix) return std::nullopt;
  const MonitorCfg& monitor = mix->monitor;
  const float levels[] = {mix->music,       mix->carts,
                          mix->master,      mix->duck.depth,
                          monitor.level,    monitor.speaker_level,
                          monitor.dim_db,   monitor.cue_program_db,
                          monitor.cue_level};
  if (!std::ranges::all_of(levels, [](float db) { return std::isfinite(db_to_gain(db)); })) {
    return std::nullopt;
  }
  return *mix;
}

void add_stored_strips(Mixer& mixer, std::vector<StripCfg> strips) {
  for (StripCfg& strip : strips) {
    // A caller from before the restart is no longer on the line.
    if (strip.role == strip_role::kPhone) strip.live = strip.pfl = false;
    strip.talkback = false;
    strip_add(mixer, std::move(strip), Persist::no);
  }
}

/// One strip for each of the first channels of the default input device, else of the first one.
void add_default_strips(Mixer& mixer) {
  const DeviceList devices = audio_devices_list(mixer.devices);
  const auto is_card = [](const DeviceInfo& device) { return device.name != kTestToneInput; };
  auto chosen = std::ranges::find_if(devices.inputs, [&](const DeviceInfo& device) {
    return device.is_default && is_card(device);
  });
  if (chosen == devices.inputs.end()) chosen = std::ranges::find_if(devices.inputs, is_card);
  if (chosen == devices.inputs.end()) return;
  const std::uint16_t count =
      chosen->channels == 0 ? 1 : std::min(chosen->channels, kMostDefaultStrips);
  for (std::uint16_t channel = 0; channel < count; ++channel) {
    StripCfg strip = strip_cfg_default();
    strip.name = channel == 0 ? std::string("Host") : fmt::format("Guest {}", channel);
    strip.preset = channel == 0 ? kHostVoicePreset : kGuestVoicePreset;
    strip_load_preset(mixer.store, strip);
    strip.input = chosen->name;
    strip.channel = channel;
    strip_add(mixer, std::move(strip), Persist::no);
  }
  mic_strips_save(mixer);
}

}  // namespace

void mixer_start(Mixer& mixer, bool no_audio) {
  const Json settings = store_get(mixer.store, Doc::settings);
  {
    const auto state = mixer.state.lock();
    state->mix = usable_mix(member(settings, "mix")).value_or(MixCfg{});
    state->master = master_selection_restore(settings);
    mixer.engine.send(SetMaster{state->master.master_cfg});
    mixer.engine.send(SetMix{state->mix});
  }
  auto strips = mic_strips_from_json(member(settings, "micStrips"));
  if (!strips.empty() || no_audio) {
    add_stored_strips(mixer, std::move(strips));
  } else {
    add_default_strips(mixer);
  }
}

MixCfg app_set_mix(Mixer& mixer, const Json& patch) {
  MixCfg in_force;
  {
    const auto state = mixer.state.lock();
    Json merged = mix_cfg_to_json(state->mix);
    json_deep_merge(merged, patch);
    in_force = usable_mix(merged).value_or(state->mix);
    // Still under the lock, so that the engine and the settings get the changes in one order; the
    // settings first, since a request's may be refused.
    store_put(mixer.store, Doc::settings, "mix", mix_cfg_to_json(in_force));
    state->mix = in_force;
    mixer.engine.send(SetMix{in_force});
  }
  mixer.notifier.changed = true;
  return in_force;
}

void talkover_set(Mixer& mixer, bool on) {
  {
    const auto state = mixer.state.lock();
    state->talkover = on;
    mixer.engine.send(SetTalkover{on});
  }
  mixer.notifier.changed = true;
}

Result<MasterCfg> master_preset_select(Mixer& mixer, const std::optional<std::string>& name,
                                       const std::optional<Json>& patch) {
  MasterSelection selected;
  {
    const auto state = mixer.state.lock();
    const auto user_preset = [&store = mixer.store](std::string_view preset) {
      return preset_in(member(*store_view(store, Doc::presets), kMasterPresetsKey), preset);
    };
    auto next = master_select(state->master, name, patch, user_preset);
    if (!next) return Failure(next.error());
    selected = std::move(*next);
    store_edit(mixer.store, Doc::settings, [&](Json& settings) {
      settings["master"] = master_cfg_to_json(selected.master_cfg);
      settings["masterPreset"] = selected.master_preset;
    });
    state->master = selected;
    mixer.engine.send(SetMaster{selected.master_cfg});
  }
  mixer.notifier.changed = true;
  return selected.master_cfg;
}

}  // namespace solvane
