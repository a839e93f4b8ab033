#pragma once

// The mixer's input strips. Each change reads, changes, sends to the engine and stores in one step
// under the mixer lock, so no caller can undo another's change, and then sets the changed flag.
//
// A strip on a sound card that is not open yet makes `strip_add` and `mic_strip_patch` wait up to
// 10 s for the device, outside the lock. Nothing else here waits. An input that cannot be had is a
// warning in the event log and leaves the strip silent.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "presets/strip_cfg.h"

namespace solvane {

struct Mixer;
struct Store;

/// Whether the strip list is written to the settings.
enum class Persist { no, yes };

/// Adds the strip, or replaces the one with its id, and gives it as the mixer now holds it: with an
/// id, and a name of at most 24 characters.
StripCfg strip_add(Mixer& mixer, StripCfg strip, Persist persist);

/// Merges a patch into the strip and stores the list; a failure changes nothing. A "preset" without
/// a "proc" brings that preset's processing, an "id" is ignored and a name is cut as on adding.
Result<StripCfg> mic_strip_patch(Mixer& mixer, std::string_view id, const Json& patch);
/// Changes fields other than id and input; `change` runs under the mixer lock. False when there is
/// no such strip.
bool strip_edit(Mixer& mixer, std::string_view id, Persist persist,
                const std::function<void(StripCfg&)>& change);
/// Gives every strip with the role "mic" that voice preset.
void mic_strips_select_preset(Mixer& mixer, std::string_view preset);

void mixer_remove_strip(Mixer& mixer, std::string_view id);

/// Writes the list to the settings, with every strip off air and out of pre-listen.
void mic_strips_save(Mixer& mixer);
/// The list as the settings hold it.
Json mic_strips_stored(const std::vector<StripCfg>& strips);

std::vector<StripCfg> mixer_strips(const Mixer& mixer);
/// The number by which the engine, its taps and its meters know the strip.
std::optional<std::uint32_t> strip_engine_index(const Mixer& mixer, std::string_view id);

/// The built-in voice preset with that name, else the user's as it is stored.
std::optional<Json> voice_preset_find(const Store& store, std::string_view name);
/// Gives the strip the processing of the preset that it names, when there is one; the default
/// processing when that preset does not read.
void strip_load_preset(const Store& store, StripCfg& strip);

/// The snapshot's "mics": one entry for each strip on "mic:<n>". `holders` names who is connected
/// to each slot.
Json mic_slot_entries(std::span<const StripCfg> strips,
                      const std::map<std::uint32_t, std::string>& holders);

}  // namespace solvane
