#pragma once

// The one thread that opens, keeps and closes sound-card streams ("solvane-audio-host"). Others
// reach it through `DeviceCommands` and read what it achieved in `DeviceStatus`.
//
// Whenever no sound card renders the engine the device-clock flag is clear and the internal clock
// does it, so a lost or missing card never stops the programme. A lost main output is retried 3 s
// later and then every 5 s; once it plays again the last routing is applied anew, so every output
// finds its pair. PulseAudio moves a stream elsewhere instead of failing it when its device goes,
// so the manager also compares its streams with the device list, and asks each where it plays. A
// lost speaker, cue or mix-minus output or input is closed, never left on a card the system chose
// for it. A lost input opens again as soon as its own card is listed again, so that its strip
// sounds without anyone having to bind it anew; a lost output comes back with the next routing.
// When the sound server itself goes, every stream is closed and the next retry connects anew.

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/devices/device_commands.h"
#include "audio/devices/sound_host.h"
#include "audio/devices/streams.h"
#include "audio/engine_commands.h"
#include "base/clock.h"
#include "base/guarded.h"

namespace solvane {

class Engine;

/// What the manager shares with the rest of the studio. Everything outlives it.
struct DeviceManagerLinks {
  DeviceCommands& commands;
  Guarded<Engine>& engine;
  EngineCommands& engine_commands;
  Guarded<DeviceStatus>& status;
  /// Set while a sound card renders the engine; the internal clock renders while it is clear.
  std::atomic<bool>& sound_card_clock;
  /// Called when a device is lost or regained, for the screens.
  std::function<void()> changed;
};

/// Builds the sound system when it is first needed, and again after a failure.
using SoundHostFactory = std::function<Result<std::unique_ptr<SoundHost>>()>;

class DeviceManager {
 public:
  static constexpr auto kWait = 2s;
  static constexpr auto kFirstRetry = 3s;
  static constexpr auto kRetry = 5s;

  DeviceManager(SoundHostFactory make_host, DeviceManagerLinks links);
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;
  ~DeviceManager();

  /// One pass of the loop: a command that arrived, or nothing after a wait. False after
  /// `Shutdown`, when every stream is closed.
  bool handle(std::optional<DeviceCommand> command, Instant now);

  /// Serves commands until `Shutdown`, or until the channel is closed.
  void run();

 private:
  struct MainRequest {
    std::string name{kDefaultDevice};
    std::uint16_t wanted = 0;
  };
  struct AuxRoute {
    std::string name;
    std::size_t pair = 0;
    bool on_main = false;
    bool operator==(const AuxRoute&) const = default;
  };

  /// A sound-card input that was lost, to be opened again once its card is back.
  struct LostInput {
    std::string name;
    std::string device_key;
    /// Not at once: a card that fails as soon as it starts must not keep the thread busy.
    Instant retry_at;
  };

  void apply(ListDevices& command, Instant now);
  void apply(ApplyRouting& command, Instant now);
  void apply(OpenInput& command, Instant now);
  /// The test tone, or a sound card's input.
  Result<InputFormat> attach_input(const std::string& name, std::uint32_t id);
  void apply(const CloseInput& command, Instant now);
  void apply(const CheckDevices& command, Instant now);
  void apply(const Shutdown& command, Instant now);

  RoutingResult route(const AudioRouting& routing, Instant now);
  Result<std::string> route_aux(std::size_t k, const OutputRoute& wanted, bool on_main,
                                std::size_t main_pair, std::size_t channels);
  Result<MainOpened> open_main(const MainRequest& request);
  /// Puts a main output that has opened in its place and shows it; returns its description.
  std::string use_main(MainOpened opened);
  void retry_main(Instant now);
  void check_devices(Instant now);
  void reopen_inputs(const std::vector<HostDevice>& captures, Instant now);
  void lose_everything(Instant now);
  void lose_main(Instant now);
  void lose_aux(std::size_t k);
  void lose_input(std::uint32_t id, Instant now);
  void close_main();
  void close_aux(std::size_t k);
  void close_input(std::uint32_t id);
  void close_all();

  SoundHost* host();
  std::function<void()> report_trouble();
  void send(EngineCommand command);
  void changed();

  SoundHostFactory make_host_;
  DeviceManagerLinks links_;
  std::unique_ptr<SoundHost> host_;
  std::string host_error_;

  std::optional<OpenStream> main_;
  MainRequest main_request_;
  /// As the card reported it when it last opened; empty otherwise.
  std::string main_device_name_;
  std::optional<Instant> retry_at_;
  std::optional<AudioRouting> last_routing_;

  std::array<std::optional<OpenStream>, kAuxCount> aux_;
  std::array<AuxRoute, kAuxCount> aux_routes_;

  std::map<std::uint32_t, OpenStream> inputs_;
  std::map<std::uint32_t, LostInput> lost_inputs_;
  std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> tones_;
  bool running_ = true;
};

/// Starts the "solvane-audio-host" thread. It opens nothing until it is sent a routing.
[[nodiscard]] std::jthread start_device_manager(SoundHostFactory make_host,
                                                DeviceManagerLinks links);

}  // namespace solvane
