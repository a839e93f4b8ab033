#pragma once

// The mixer as the studio runs it: its strips (strips.h), the bus settings and the master chain in
// force, and what the engine knows of them. Every change is read, made, sent to the engine and
// stored under one lock, the mixer lock, so that two changes never reach the engine and the
// settings in different orders. That lock comes before the store's and is never held while a
// sound card opens.
//
// Any thread may call anything here; nothing waits but the opening of a sound-card input.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/devices/device_commands.h"
#include "audio/engine_commands.h"
#include "base/guarded.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "logger/notifier.h"
#include "presets/master_selection.h"
#include "presets/mix_cfg.h"
#include "presets/strip_cfg.h"

namespace solvane {

struct Store;

/// What the mixer lock guards.
struct MixerState {
  /// In the order in which their ids were first added; ids are unique and never empty.
  std::vector<StripCfg> strips;
  /// The engine's number for each strip id, kept until the strip is removed.
  std::map<std::string, std::uint32_t, std::less<>> strip_indexes;
  std::uint32_t next_strip_index = 1;
  /// The engine input number of every sound-card input that opened. A number is never given out
  /// twice, not even one whose opening failed.
  std::map<std::string, std::uint32_t, std::less<>> input_numbers;
  std::uint32_t next_input_number = 1;

  MixCfg mix;
  MasterSelection master;
  bool talkover = false;
};

struct Mixer {
  Mixer(Store& store, EngineCommands& engine, DeviceCommands& devices, const Notifier& notifier)
      : store(store), engine(engine), devices(devices), notifier(notifier) {}
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  Store& store;
  EngineCommands& engine;
  DeviceCommands& devices;
  const Notifier notifier;

  Guarded<MixerState> state;
  /// Held, before the mixer lock, while a sound-card input opens, so that each opens once.
  std::mutex opening;
};

/// Takes the stored bus settings, master chain and strips into the mixer and the engine. Without
/// stored strips, and unless `no_audio`, it makes one strip for each of the first four channels
/// of the default input device and stores them; listing the devices can take 8 s.
void mixer_start(Mixer& mixer, bool no_audio);

/// Merges the patch into the bus settings. A result that does not read, or gives a level that is
/// not a finite gain, leaves them as they were; either way they go to the engine and the settings
/// again. Gives the settings in force.
MixCfg app_set_mix(Mixer& mixer, const Json& patch);

/// Ducks the music whatever the microphones do, until switched off. Not stored.
void talkover_set(Mixer& mixer, bool on);

/// Applies the master preset with that name, built-in before the user's, and then merges the
/// patch, hands the result to the engine and stores it with the preset's name. With neither, the
/// settings in force are sent and stored again. A failure ("Unknown preset", or the reader's
/// message) changes nothing.
Result<MasterCfg> master_preset_select(Mixer& mixer, const std::optional<std::string>& name,
                                       const std::optional<Json>& patch);

}  // namespace solvane
