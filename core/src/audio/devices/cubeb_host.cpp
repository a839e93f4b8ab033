/*
 * Puts cubeb behind the `SoundHost` interface: `system_sound_host` makes the context, and the host
 * built on it lists devices, opens streams and reports changes to the device list. Devices are
 * known outside by their id text, while cubeb wants a handle that belongs to a listing, so opening
 * a stream lists the devices again and looks the key up. Each stream runs in one direction and
 * hands its buffers to the callbacks given at opening. cubeb holds raw pointers to the stream and
 * host objects, which is why neither can be copied and both deregister before they go.
 */
#include <cubeb/cubeb.h>

#include <atomic>
#include <mutex>
#include <span>

#include "audio/devices/sound_host.h"
#include "base/log.h"

namespace solvane {
namespace {

/// Safe on any device: it is the library's widest.
constexpr std::uint16_t kMostChannels = 8;
constexpr std::string_view kNoSoundServer = "no sound server";
/// When the system does not say how little it can take.
constexpr std::uint32_t kFallbackLatencyFrames = 1024;

// Codes without a text of their own, the general `CUBEB_ERROR` among them, show as their number.
std::string describe(int code) {
  switch (code) {
    case CUBEB_ERROR_INVALID_FORMAT:
      return "the device does not take that format";
    case CUBEB_ERROR_INVALID_PARAMETER:
      return "invalid stream parameters";
    case CUBEB_ERROR_NOT_SUPPORTED:
      return "not supported by the sound system";
    case CUBEB_ERROR_DEVICE_UNAVAILABLE:
      return "the device associated with the stream is no longer available";
    default:
      return fmt::format("sound system error {}", code);
  }
}

cubeb_device_type type_of(Direction direction) {
  return direction == Direction::output ? CUBEB_DEVICE_TYPE_OUTPUT : CUBEB_DEVICE_TYPE_INPUT;
}

// A device that is not enabled, or has no channels, still comes back with key and name, but
// without ranges or a default configuration. The name falls back on the id, and stays empty when
// both are null.
HostDevice to_host_device(const cubeb_device_info& info, Direction direction) {
  HostDevice device{.key = info.device_id != nullptr ? info.device_id : "", .direction = direction};
  if (info.friendly_name != nullptr) {
    device.name = info.friendly_name;
  } else if (info.device_id != nullptr) {
    device.name = info.device_id;
  }
  // Limited before it is narrowed: 65538 channels cast first would wrap round to 2. A device with
  // 32 channels is offered with 8.
  const auto channels =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(info.max_channels, kMostChannels));
  if (info.state != CUBEB_DEVICE_STATE_ENABLED || channels == 0) return device;
  // The system converts between its native formats, so float, the studio's own, comes first.
  if ((info.format & CUBEB_DEVICE_FMT_F32NE) != 0) {
    device.ranges.push_back({channels, info.min_rate, info.max_rate, SampleFormat::f32});
  }
  if ((info.format & CUBEB_DEVICE_FMT_S16NE) != 0) {
    device.ranges.push_back({channels, info.min_rate, info.max_rate, SampleFormat::i16});
  }
  // Anything but native 16-bit counts as float here, a default format that the studio does not
  // handle included.
  const SampleFormat preferred =
      info.default_format == CUBEB_DEVICE_FMT_S16NE ? SampleFormat::i16 : SampleFormat::f32;
  device.default_config = StreamConfig{channels, info.default_rate, preferred};
  return device;
}

/// The device list, alive for as long as a device handle taken from it is used.
class Collection {
 public:
  Collection(cubeb* context, Direction direction) : context_(context) {
    code_ = cubeb_enumerate_devices(context, type_of(direction), &collection_);
  }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  ~Collection() {
    // Only a successful listing has filled the collection, so only then is there something to give
    // back.
    if (code_ == CUBEB_OK) cubeb_device_collection_destroy(context_, &collection_);
  }

  int code() const { return code_; }
  std::span<const cubeb_device_info> devices() const {
    // Empty after a failed listing, so a caller that merely searches finds nothing and need not
    // look at the code first.
    if (code_ != CUBEB_OK) return {};
    return {collection_.device, collection_.count};
  }

 private:
  cubeb* context_ = nullptr;
  cubeb_device_collection collection_{};
  int code_ = CUBEB_ERROR;
};

// Built before its cubeb stream exists, because cubeb must be told this object's address when it
// creates one; `CubebHost::open` then fills in `stream_`. The object has to stay at that address
// for as long as the stream lives.
class CubebStream final : public SoundStream {
 public:
  CubebStream(StreamConfig config, StreamCallbacks callbacks, Direction direction)
      : config_(config), callbacks_(std::move(callbacks)), direction_(direction) {}
  CubebStream(const CubebStream&) = delete;
  CubebStream& operator=(const CubebStream&) = delete;
  ~CubebStream() override {
    // Null when opening failed. Otherwise the stream ends here, in the destructor's body, while
    // the callbacks it may still be using exist; the members go only afterwards.
    if (stream_ == nullptr) return;
    cubeb_stream_stop(stream_);
    cubeb_stream_destroy(stream_);
  }

  Result<> start() override {
    const int code = cubeb_stream_start(stream_);
    if (code == CUBEB_OK) return {};
    if (code == CUBEB_ERROR_DEVICE_UNAVAILABLE) return fail("{}", describe(code));
    return fail("A backend-specific error has occurred: {}", describe(code));
  }

  std::optional<std::string> current_device() const override {
    cubeb_device* device = nullptr;
    if (cubeb_stream_get_current_device(stream_, &device) != CUBEB_OK || device == nullptr) {
      return std::nullopt;
    }
    // The name belongs to `device`, so it is copied into `key` before the device is released. A
    // null name gives nothing, like a failed query.
    const char* name = direction_ == Direction::output ? device->output_name : device->input_name;
    std::optional<std::string> key;
    if (name != nullptr) key = name;
    cubeb_stream_device_destroy(stream_, device);
    return key;
  }

  static long on_data(cubeb_stream* /*stream*/, void* user, const void* input, void* output,
                      long frames) {
    auto& self = *static_cast<CubebStream*>(user);
    // The callback counts single samples, not frames: 480 frames of stereo are 960.
    const auto count = static_cast<std::size_t>(frames) * self.config_.channels;
    if (self.direction_ == Direction::output) {
      self.callbacks_.data(output, count);
    } else {
      // Input buffers are read, never written.
      self.callbacks_.data(const_cast<void*>(input), count);
    }
    // A smaller number would tell cubeb that the stream has come to its end.
    return frames;
  }

  static void on_state(cubeb_stream* /*stream*/, void* user, cubeb_state state) {
    auto& self = *static_cast<CubebStream*>(user);
    // Changes to other states are ignored. The exchange lets the first error through and no later
    // one, so the owner hears of a failed stream once.
    if (state == CUBEB_STATE_ERROR && !self.failed_.exchange(true)) {
      self.callbacks_.error("the stream stopped with an error");
    }
  }

  StreamConfig config_;
  StreamCallbacks callbacks_;
  Direction direction_;
  cubeb_stream* stream_ = nullptr;
  std::atomic<bool> failed_ = false;
};

class CubebHost final : public SoundHost {
 public:
  explicit CubebHost(cubeb* context) : context_(context) {}
  CubebHost(const CubebHost&) = delete;
  CubebHost& operator=(const CubebHost&) = delete;
  ~CubebHost() override {
    // Registering null takes the callback away. This comes before the context is destroyed, and
    // while the mutex and function that the callback uses still exist.
    if (watching_) {
      cubeb_register_device_collection_changed(context_, all_types(), nullptr, nullptr);
    }
    cubeb_destroy(context_);
  }

  std::string name() const override { return cubeb_get_backend_id(context_); }

  Result<std::vector<HostDevice>> devices(Direction direction) override {
    const Collection list(context_, direction);
    if (list.code() != CUBEB_OK) return fail("cannot list the devices: {}", describe(list.code()));
    std::vector<HostDevice> devices;
    for (const cubeb_device_info& info : list.devices()) {
      devices.push_back(to_host_device(info, direction));
    }
    return devices;
  }

  std::optional<HostDevice> default_device(Direction direction) override {
    const Collection list(context_, direction);
    for (const cubeb_device_info& info : list.devices()) {
      // `preferred` is a set of bits, so a device that is the default for several purposes matches
      // too. The first enabled match wins; none, or a failed listing, gives nothing.
      if ((info.preferred & CUBEB_DEVICE_PREF_MULTIMEDIA) != 0 &&
          info.state == CUBEB_DEVICE_STATE_ENABLED) {
        return to_host_device(info, direction);
      }
    }
    return std::nullopt;
  }

  Result<std::unique_ptr<SoundStream>> open(const HostDevice& device, StreamConfig config,
                                            StreamCallbacks callbacks) override {
    if (config.format != SampleFormat::f32 && config.format != SampleFormat::i16) {
      return fail("unsupported sample format {}", sample_format_name(config.format));
    }
    // Device handles live only as long as the list they came from.
    const Collection list(context_, device.direction);
    const cubeb_device_info* found = nullptr;
    for (const cubeb_device_info& info : list.devices()) {
      // `found` points into `list`, which therefore has to live until `cubeb_stream_init` has
      // returned.
      if (info.device_id != nullptr && device.key == info.device_id) found = &info;
    }
    if (found == nullptr) return fail("{}", describe(CUBEB_ERROR_DEVICE_UNAVAILABLE));

    // Without device switching the stream stays with the device that was asked for, rather than
    // following the system when its default changes.
    cubeb_stream_params params{
        .format = config.format == SampleFormat::f32 ? CUBEB_SAMPLE_FLOAT32NE : CUBEB_SAMPLE_S16NE,
        .rate = config.rate,
        .channels = config.channels,
        .layout = CUBEB_LAYOUT_UNDEFINED,
        .prefs = CUBEB_STREAM_PREF_DISABLE_DEVICE_SWITCHING};
    std::uint32_t latency = 0;
    // A reported latency of 0 is as useless as an error. The fallback of 1024 frames is about 21
    // ms at 48 kHz.
    if (cubeb_get_min_latency(context_, &params, &latency) != CUBEB_OK || latency == 0) {
      latency = kFallbackLatencyFrames;
    }
    auto stream = std::make_unique<CubebStream>(config, std::move(callbacks), device.direction);
    const bool output = device.direction == Direction::output;
    // The unused direction gets neither device nor parameters, which makes the stream one-way.
    // `stream.get()` is the pointer that `on_data` and `on_state` receive as `user`.
    const int code = cubeb_stream_init(
        context_, &stream->stream_, "Kestrava Solvane", output ? nullptr : found->devid,
        output ? nullptr : &params, output ? found->devid : nullptr, output ? &params : nullptr,
        latency, &CubebStream::on_data, &CubebStream::on_state, stream.get());
    if (code != CUBEB_OK) {
      // Keeps the destructor from stopping and destroying a stream that never came into being.
      stream->stream_ = nullptr;
      return fail("{}", describe(code));
    }
    return stream;
  }

  // May be called again: the new function replaces the old one, and an empty one silences the
  // reports. cubeb is registered with once, but after a failed registration the next call tries
  // again.
  void watch_devices(std::function<void()> changed) override {
    {
      const std::lock_guard lock(watch_mutex_);
      changed_ = std::move(changed);
    }
    // The library calls back holding a lock of its own, which it also takes here: registering
    // under `watch_mutex_` could deadlock with a change reported meanwhile.
    if (watching_) return;
    watching_ = cubeb_register_device_collection_changed(
                    context_, all_types(),
                    [](cubeb* /*context*/, void* user) {
                      auto& self = *static_cast<CubebHost*>(user);
                      // Held while the function runs, so a replaced function is no longer running
                      // once `watch_devices` has swapped it. For the same reason `changed_` must
                      // not call `watch_devices` itself: it would wait for a mutex that its own
                      // thread holds.
                      const std::lock_guard held(self.watch_mutex_);
                      if (self.changed_) self.changed_();
                    },
                    this) == CUBEB_OK;
  }

 private:
  static cubeb_device_type all_types() {
    return static_cast<cubeb_device_type>(CUBEB_DEVICE_TYPE_INPUT | CUBEB_DEVICE_TYPE_OUTPUT);
  }

  cubeb* context_;
  std::mutex watch_mutex_;
  std::function<void()> changed_;
  /// Only the device manager's thread touches it.
  bool watching_ = false;
};

}  // namespace

Result<std::unique_ptr<SoundHost>> system_sound_host() {
  cubeb* context = nullptr;
  if (const int code = cubeb_init(&context, "Kestrava Solvane", nullptr); code != CUBEB_OK) {
    return fail("{} ({})", kNoSoundServer, describe(code));
  }
  // From here the host owns the context, so the early return below destroys it as well.
  auto host = std::make_unique<CubebHost>(context);
  // Without a sound server the library falls back on bare ALSA, which cannot name its devices,
  // so no routing could ever find one: better to say so and try again later.
  if (!host->devices(Direction::output)) {
    return fail("{} (only {}, which cannot list its devices)", kNoSoundServer, host->name());
  }
  return host;
}

}  // namespace solvane
