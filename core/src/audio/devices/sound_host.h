#pragma once

// The little that the studio asks of a sound system, so that another one can stand behind the
// same header. Only the device manager's thread calls a host; the callbacks of a stream run on
// a thread of the sound system's own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace solvane {

enum class Direction : std::uint8_t { output, input };

/// Inside the studio all audio is 32-bit float; a device may want another format.
enum class SampleFormat : std::uint8_t { i8, i16, i32, i64, u8, u16, u32, u64, f32, f64 };

std::string_view sample_format_name(SampleFormat format);
/// The four that the streams can carry.
bool is_stream_format(SampleFormat format);
std::size_t sample_bytes(SampleFormat format);

/// One way a device can be opened.
struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0;  ///< Hz
  std::uint32_t max_rate = 0;  ///< Hz
  SampleFormat format = SampleFormat::f32;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;  ///< Hz
  SampleFormat format = SampleFormat::f32;
  bool operator==(const StreamConfig&) const = default;
};

/// A sound endpoint as the host saw it when it listed its devices.
struct HostDevice {
  /// The host's own key; names need not be unique, keys are.
  std::string key;
  /// Nothing when the host could not read it.
  std::optional<std::string> name;
  Direction direction = Direction::output;
  std::vector<ConfigRange> ranges;
  std::optional<StreamConfig> default_config;
};

/// Called with the device buffer: `count` interleaved samples in the stream's format, always
/// whole frames. Must not lock, wait or allocate.
struct StreamCallbacks {
  using DataCallback = std::function<void(void* samples, std::size_t count)>;
  using ErrorCallback = std::function<void(const std::string& description)>;

  DataCallback data;
  /// After this the stream plays or records nothing more. Called once at most, off the data path.
  ErrorCallback error;
};

/// An open stream. Destroying it stops it; neither callback runs after the destructor returns.
class SoundStream {
 public:
  virtual ~SoundStream() = default;
  virtual Result<> start() = 0;
  /// The key of the device that the stream plays on or records from now, when the system says:
  /// some move a stream elsewhere, without an error, when its device goes.
  virtual std::optional<std::string> current_device() const { return std::nullopt; }
};

class SoundHost {
 public:
  virtual ~SoundHost() = default;

  /// The sound system's name, such as "pulse".
  virtual std::string name() const = 0;
  /// Every device of the direction, in the system's order.
  virtual Result<std::vector<HostDevice>> devices(Direction direction) = 0;
  /// The system's default device of the direction.
  virtual std::optional<HostDevice> default_device(Direction direction) = 0;
  virtual Result<std::unique_ptr<SoundStream>> open(const HostDevice& device, StreamConfig config,
                                                    StreamCallbacks callbacks) = 0;
  /// `changed` is called, on any thread, whenever a device comes or goes.
  virtual void watch_devices(std::function<void()> changed) = 0;
};

/// The sound system of this computer, or why there is none (no sound server, for one).
Result<std::unique_ptr<SoundHost>> system_sound_host();

}  // namespace solvane
