#pragma once

// How the rest of the studio talks to the device manager, the one thread that touches sound cards.
// The requests wait for its answer, so they never run on the automation thread or under a lock that
// it takes. They give "timeout" when the manager is too slow, and at once when it is gone.

#include <array>
#include <cstdint>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// The name of an input that needs no sound card.
inline constexpr std::string_view kTestToneInput = "Solvane Test Tone (1 kHz)";
/// As the main output's name: the internal clock drives the engine.
inline constexpr std::string_view kNoDevice = "none";
/// What an input keeps waiting against jitter, in milliseconds.
inline constexpr std::uint32_t kInputLatencyMs = 25;
/// Like an empty name, the system's default device.
inline constexpr std::string_view kDefaultDevice = "default";

struct DeviceInfo {
  std::string name;
  std::uint32_t rate = 0;  ///< Hz
  std::uint16_t channels = 0;
  bool is_default = false;
};

struct DeviceList {
  std::vector<DeviceInfo> inputs;
  std::vector<DeviceInfo> outputs;
  std::string host;  ///< the sound system's name; empty when there is none
};

/// Pair p is the device's channels 2p and 2p + 1, counted from 0.
struct OutputRoute {
  std::string name;
  std::size_t pair = 0;
  bool operator==(const OutputRoute&) const = default;
};

/// Arrays of the auxiliary outputs hold speakers, cue and mix-minus, in this order.
inline constexpr std::size_t kAuxCount = 3;
inline constexpr std::size_t kCueAux = 1;

struct AudioRouting {
  OutputRoute main;
  std::array<OutputRoute, kAuxCount> aux;  ///< an empty name is "not used"
};

/// For each output its description, or why it does not play.
struct RoutingResult {
  Result<std::string> main;
  std::array<Result<std::string>, kAuxCount> aux;
};

/// What the device manager has achieved.
struct DeviceStatus {
  std::string main;  ///< what clocks the engine
  bool main_ok = false;
  std::uint16_t main_channels = 0;
  std::array<std::string, kAuxCount> aux;       ///< "off", a description, or empty after an error
  bool cue_ok = false;                          ///< a cue output is chosen and plays
  std::string last_error;                       ///< of the main output
  std::map<std::uint32_t, std::string> inputs;  ///< device names by engine input number
  bool operator==(const DeviceStatus&) const = default;
};

struct ListDevices {
  std::promise<DeviceList> reply;
};
struct ApplyRouting {
  std::promise<RoutingResult> reply;
  AudioRouting routing;
};
/// What an input delivers, at its own rate; the engine converts it for the mix.
struct InputFormat {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  ///< Hz
  bool operator==(const InputFormat&) const = default;
};

struct OpenInput {
  std::promise<Result<InputFormat>> reply;
  std::string name;
  std::uint32_t input_id = 0;
};
struct CloseInput {
  std::uint32_t input_id = 0;
};
/// A stream has failed, or a device has come or gone.
struct CheckDevices {};
struct Shutdown {};

using DeviceCommand =
    std::variant<ListDevices, ApplyRouting, OpenInput, CloseInput, CheckDevices, Shutdown>;
using DeviceCommands = Channel<DeviceCommand>;

/// Waits up to 8 s; without an answer everything is empty.
DeviceList audio_devices_list(DeviceCommands& commands);
/// Waits up to 15 s. A routing that comes too late for the answer is still applied.
RoutingResult audio_routing_apply(DeviceCommands& commands, AudioRouting routing);
/// Attaches a sound-card input or the test tone to the engine. Waits up to 10 s.
Result<InputFormat> audio_input_open(DeviceCommands& commands, std::string name,
                                     std::uint32_t input_id);
/// Detaches it, also when nothing was open under that number. Does not wait.
void audio_input_close(DeviceCommands& commands, std::uint32_t input_id);

/// Reads the "devices" setting, in which anything of a wrong type counts as absent.
AudioRouting audio_routing_from_settings(const Json& devices, bool no_audio);

Json device_list_to_json(const DeviceList& list);
Json device_status_to_json(const DeviceStatus& status);
/// One text per output; that of a failed one begins with "ERROR: ".
Json routing_result_to_json(const RoutingResult& result);

}  // namespace solvane
