#pragma once

// Opening the sound cards' streams: choosing each one's configuration, building what its callbacks
// hold and telling the engine about its ring. Only the device manager's thread calls these.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/devices/device_commands.h"
#include "audio/devices/sound_host.h"
#include "audio/engine_commands.h"
#include "base/guarded.h"

namespace solvane {

class Engine;

/// An open stream, and whether its error callback has fired since.
struct OpenStream {
  std::unique_ptr<SoundStream> stream;
  /// The host's key of the device, to notice when it is gone.
  std::string device_key;
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);

  bool broken() const { return failed->load(); }
};

/// The name of a device, or "default" or empty for the system's own choice. Names match byte for
/// byte; a device whose name cannot be read never does.
std::optional<HostDevice> find_device(SoundHost& host, std::string_view name, Direction direction);

/// The best of the device's ranges for that many channels, preferring 48 kHz and float.
Result<StreamConfig> choose_stream_config(const HostDevice& device, std::uint16_t wanted);

/// Nothing when the device's name cannot be read.
std::optional<DeviceInfo> device_info(const HostDevice& device, std::string_view default_name);

struct MainOpened {
  OpenStream stream;
  std::string description;
  /// As the device reports it.
  std::string device_name;
  std::uint16_t channels = 0;
};

/// The stream whose callback renders the engine, and whose error callback calls `lost`.
Result<MainOpened> open_main_output(SoundHost& host, std::string_view name, std::uint16_t wanted,
                                    Guarded<Engine>& engine, std::function<void()> lost);

struct AuxOpened {
  OpenStream stream;
  std::string description;
  RingProducer ring;
};

/// A speaker, cue or mix-minus output of its own, playing pair `pair` when the card has it.
Result<AuxOpened> open_aux_output(SoundHost& host, std::string_view name, std::size_t pair,
                                  std::function<void()> lost);

struct InputOpened {
  OpenStream stream;
  AddInput input;
};

/// A capture device, delivered to the engine as input `input_id`.
Result<InputOpened> open_input(SoundHost& host, std::string_view name, std::uint32_t input_id,
                               std::function<void()> lost);

}  // namespace solvane
