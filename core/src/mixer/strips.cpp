#include "mixer/strips.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "logger/logger.h"
#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "presets/builtin_presets.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kStripIdLength = 8;
constexpr std::size_t kStripNameLength = 24;

/// Why each sound-card input that one operation tried to open did not open.
using FailedInputs = std::map<std::string, std::string, std::less<>>;

/// What a strip's input binds to. `to_open` names a sound card that must be opened first.
struct Binding {
  std::optional<std::uint32_t> input;
  std::optional<std::string> to_open;
  /// Why the strip stays without an input.
  std::optional<std::string> warning;
};

/// The strip of the list with that id; nullptr when there is none.
template <class Strips>
auto find_strip(Strips& strips, std::string_view id) -> decltype(&strips.front()) {
  const auto found = std::ranges::find(strips, id, &StripCfg::id);
  return found == strips.end() ? nullptr : &*found;
}

Binding remote_line_binding(const Store& store, std::string_view line_id) {
  const auto remotes = store_view(store, Doc::remotes);
  for (const Json& line : elements(member(*remotes, "items"))) {
    if (line.is_object() && as_text(member(line, "id")) == line_id) {
      return {.input = remote_input_engine_id(line)};
    }
  }
  return {.warning = "Remote input not found"};
}

Binding bind_input(const MixerState& state, const Store& store, std::string_view input,
                   const FailedInputs& failed) {
  if (input.empty()) return {};
  if (input.starts_with(kRemoteLinePrefix)) {
    return remote_line_binding(store, input.substr(kRemoteLinePrefix.size()));
  }
  if (const auto link = link_engine_input(input)) return {.input = *link};
  if (const auto found = state.input_numbers.find(input); found != state.input_numbers.end()) {
    return {.input = found->second};
  }
  if (const auto reason = failed.find(input); reason != failed.end()) {
    return {.warning = reason->second};
  }
  return {.to_open = std::string(input)};
}

/// Opens the input under a number of its own, outside the mixer lock, which the studio snapshot
/// needs meanwhile, and enters it in the mixer's `input_numbers`.
Result<> open_sound_card(Mixer& mixer, const std::string& name) {
  const std::lock_guard opening(mixer.opening);
  std::uint32_t number = 0;
  {
    const auto state = mixer.state.lock();
    if (state->input_numbers.contains(name)) return {};
    number = state->next_input_number++;
  }
  if (auto opened = audio_input_open(mixer.devices, name, number); !opened) {
    return Failure(opened.error());
  }
  mixer.state.lock()->input_numbers.emplace(name, number);
  return {};
}

void store_strips(Store& store, const std::vector<StripCfg>& strips) {
  store_put(store, Doc::settings, "micStrips", mic_strips_stored(strips));
}

/// Puts the strip in the list, in the place of the one with its id, and hands it to the engine.
/// The list is stored first: a request's may be refused, and then nothing changes.
void commit_strip(Mixer& mixer, MixerState& state, const StripCfg& strip,
                  std::optional<std::uint32_t> input, Persist persist) {
  std::vector<StripCfg> strips = state.strips;
  if (StripCfg* const current = find_strip(strips, strip.id)) {
    *current = strip;
  } else {
    strips.push_back(strip);
  }
  if (persist == Persist::yes) store_strips(mixer.store, strips);
  state.strips = std::move(strips);
  const auto [entry, added] = state.strip_indexes.try_emplace(strip.id, state.next_strip_index);
  if (added) ++state.next_strip_index;
  mixer.engine.send(SetStrip{strip, entry->second, input.value_or(kNoEngineId)});
}

/// The new strip from the mixer's state as it is, or why there is none.
using StripChange = std::function<Result<StripCfg>(const MixerState&)>;

/// Makes, binds, sends and stores a strip in one step under the mixer lock, its name cut to 24
/// characters however it was made. When its sound card must be opened first, the lock is let go
/// for that and the strip made again afterwards, from the state as it is then. A failure of
/// `change` changes nothing.
Result<StripCfg> change_strip(Mixer& mixer, Persist persist, const StripChange& change) {
  FailedInputs failed;
  for (;;) {
    Result<StripCfg> strip;
    Binding binding;
    {
      const auto state = mixer.state.lock();
      strip = change(*state);
      if (!strip) return strip;
      strip->name = first_chars(strip->name, kStripNameLength);
      binding = bind_input(*state, mixer.store, strip->input, failed);
      if (!binding.to_open) commit_strip(mixer, *state, *strip, binding.input, persist);
    }
    if (binding.to_open) {
      if (auto opened = open_sound_card(mixer, *binding.to_open); !opened) {
        failed.insert_or_assign(*binding.to_open, opened.error());
      }
      continue;
    }
    if (binding.warning) {
      log_event(mixer.notifier.logger, "audio",
                fmt::format("{}: {}", strip->name, *binding.warning), LogLevel::warn);
    }
    mixer.notifier.changed = true;
    return strip;
  }
}

}  // namespace

StripCfg strip_add(Mixer& mixer, StripCfg strip, Persist persist) {
  if (strip.id.empty()) strip.id = uuid_v4().substr(0, kStripIdLength);
  return *change_strip(mixer, persist,
                       [&](const MixerState&) -> Result<StripCfg> { return strip; });
}

Result<StripCfg> mic_strip_patch(Mixer& mixer, std::string_view id, const Json& patch) {
  // A patch cannot turn into another strip, or clone this one.
  Json own_patch = patch;
  if (own_patch.is_object()) own_patch.erase("id");
  const auto preset = as_text(member(own_patch, "preset"));
  const bool brings_proc = members(own_patch).contains("proc");
  return change_strip(mixer, Persist::yes, [&](const MixerState& state) -> Result<StripCfg> {
    const StripCfg* const current = find_strip(state.strips, id);
    if (current == nullptr) return fail("No such input");
    Json merged = strip_cfg_to_json(*current);
    json_deep_merge(merged, own_patch);
    if (preset && !brings_proc) {
      if (auto proc = voice_preset_find(mixer.store, *preset)) merged["proc"] = std::move(*proc);
    }
    return strip_cfg_from_json(merged);
  });
}

bool strip_edit(Mixer& mixer, std::string_view id, Persist persist,
                const std::function<void(StripCfg&)>& change) {
  const auto edited =
      change_strip(mixer, persist, [&](const MixerState& state) -> Result<StripCfg> {
        const StripCfg* const current = find_strip(state.strips, id);
        if (current == nullptr) return fail("No such input");
        StripCfg strip = *current;
        change(strip);
        strip.id = current->id;
        strip.input = current->input;
        return strip;
      });
  return edited.has_value();
}

void mic_strips_select_preset(Mixer& mixer, std::string_view preset) {
  for (const StripCfg& strip : mixer_strips(mixer)) {
    if (strip.role == strip_role::kMic) mic_strip_patch(mixer, strip.id, {{"preset", preset}});
  }
}

void mixer_remove_strip(Mixer& mixer, std::string_view id) {
  {
    const auto state = mixer.state.lock();
    if (const auto index = state->strip_indexes.find(id); index != state->strip_indexes.end()) {
      mixer.engine.send(RemoveStrip{index->second});
      state->strip_indexes.erase(index);
    }
    std::erase_if(state->strips, [&](const StripCfg& strip) { return strip.id == id; });
    store_strips(mixer.store, state->strips);
  }
  mixer.notifier.changed = true;
}

void mic_strips_save(Mixer& mixer) {
  const auto state = mixer.state.lock();
  store_strips(mixer.store, state->strips);
}

Json mic_strips_stored(const std::vector<StripCfg>& strips) {
  Json list = Json::array();
  for (const StripCfg& strip : strips) {
    // A strip never comes back on air, or in pre-listen, after a restart.
    Json stored = strip_cfg_to_json(strip);
    stored["live"] = false;
    stored["pfl"] = false;
    list.push_back(std::move(stored));
  }
  return list;
}

std::vector<StripCfg> mixer_strips(const Mixer& mixer) { return mixer.state.lock()->strips; }

std::optional<std::uint32_t> strip_engine_index(const Mixer& mixer, std::string_view id) {
  const auto state = mixer.state.lock();
  const auto found = state->strip_indexes.find(id);
  if (found == state->strip_indexes.end()) return std::nullopt;
  return found->second;
}

std::optional<Json> voice_preset_find(const Store& store, std::string_view name) {
  if (auto builtin = preset_in(voice_presets_builtin(), name)) return builtin;
  return preset_in(member(*store_view(store, Doc::presets), kVoicePresetsKey), name);
}

void strip_load_preset(const Store& store, StripCfg& strip) {
  if (const auto preset = voice_preset_find(store, strip.preset)) {
    strip.proc = voice_proc_from_json(*preset).value_or(VoiceProc{});
  }
}

Json mic_slot_entries(std::span<const StripCfg> strips,
                      const std::map<std::uint32_t, std::string>& holders) {
  Json entries = Json::array();
  for (const StripCfg& strip : strips) {
    if (!strip.input.starts_with(kRemoteMicInputs.prefix)) continue;
    // Unlike the binding, shows the slot as written, out of range or not.
    const auto slot = parse_integer<std::uint32_t>(
        std::string_view(strip.input).substr(kRemoteMicInputs.prefix.size()));
    if (!slot) continue;
    const auto holder = holders.find(*slot);
    entries.push_back({{"slot", *slot},
                       {"input", strip.input},
                       {"connected", holder != holders.end()},
                       {"who", holder != holders.end() ? holder->second : std::string()}});
  }
  return entries;
}

}  // namespace solvane
