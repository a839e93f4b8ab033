#pragma once

// The audio side of the studio: the engine, the sound cards and the feeds that leave it. The
// engine renders from the first moment, on the internal clock until a sound card takes over.

#include <atomic>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "audio/devices/device_commands.h"
#include "audio/engine.h"
#include "audio/engine_events.h"
#include "audio/feeds.h"
#include "base/guarded.h"
#include "base/json.h"

namespace solvane {

struct AudioSystem {
  AudioSystem() = default;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;
  /// Ends the device manager, which does not watch for a stop request.
  ~AudioSystem() { device_commands.close(); }

  EngineCommands engine_commands;
  EngineEvents engine_events;
  Guarded<Engine> engine{engine_commands, engine_events};

  DeviceCommands device_commands;
  Guarded<DeviceStatus> device_status;
  std::atomic<bool> sound_card_clock = false;
  FeedSubscribers feed_subscribers;
  /// The "devices" setting as last stored. A change is merged under this lock and applied
  /// without it: opening a card can take seconds.
  Guarded<Json> devices_setting;

  /// Last, so that they end first.
  std::vector<std::jthread> threads;
};

/// Starts "solvane-clock", "solvane-audio-host" and "pcm-fanout", then applies the stored routing
/// (none with `--no-audio`) and writes every output that failed to the event log.
void audio_start(AppState& app);

/// Merges `patch`, an object, into the "devices" setting, applies it and stores it, even where
/// outputs failed. One text per output; a failed one's begins with "ERROR: ".
Json set_audio_devices(AppState& app, const Json& patch);

/// Closes every stream without waiting for the device manager.
void audio_stop(AppState& app);

}  // namespace solvane
