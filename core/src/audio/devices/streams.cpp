/*
 * Turns a device name into a running stream: finds the device, scores the configurations it lists,
 * builds the callback object, then opens and starts the stream. An aux output's callback reads
 * from a ring and an input's callback writes to one; the other end goes back to the caller in the
 * result. The main output needs no ring, because its callback holds the engine itself. A step that
 * fails returns at once, and what was built before it is released with the locals.
 */
#include "audio/devices/streams.h"

#include "audio/devices/stream_callbacks.h"
#include "audio/engine.h"
#include "base/log.h"

namespace solvane {
namespace {

// Small penalties beside the channel score. An input's channel is worth 10 points and outweighs
// them, but an output's extra channel costs only 1: with 2 wanted, 3 channels of f32 (2047) beat 2
// of i16 (2046).
int format_score(SampleFormat format) {
  switch (format) {
    case SampleFormat::f32:
      return 0;
    case SampleFormat::i32:
      return -1;
    case SampleFormat::i16:
      return -2;
    default:
      return -3;
  }
}

// For an output, enough channels count for more than 48 kHz, which adds 1000. With 4 wanted, 4
// float channels at 44.1 kHz score 2046, and float stereo at 48 kHz scores 1048. For an input,
// more channels score higher and `wanted` is ignored.
int channel_score(int channels, Direction direction, std::uint16_t wanted) {
  if (direction == Direction::input) return 10 * channels;
  const int needed = std::max<int>(wanted, 2);
  if (channels >= needed) return 2050 - channels;
  if (channels >= 2) return 50 - channels;
  return 0;
}

bool allows_48k(const ConfigRange& range) {
  return range.min_rate <= kSampleRate && range.max_rate >= kSampleRate;
}

/// The error callback: logs, marks the stream and tells the manager.
StreamCallbacks::ErrorCallback on_error(std::string_view kind,
                                        std::shared_ptr<std::atomic<bool>> failed,
                                        std::function<void()> lost) {
  // The callback outlives this call, so it owns a copy of `kind` and shares the flag with the
  // `OpenStream`.
  return [kind = std::string(kind), failed = std::move(failed),
          lost = std::move(lost)](const std::string& description) {
    log_error("{} error: {}", kind, description);
    // Set before `lost` runs, so that whoever it wakes already finds the stream `broken()`.
    failed->store(true);
    if (lost) lost();
  };
}

/// The best configuration for `wanted` channels, in a format that the callbacks carry.
Result<StreamConfig> stream_config(const HostDevice& device, std::uint16_t wanted) {
  auto config = choose_stream_config(device, wanted);
  // Ranges are filtered by format when they are chosen, but the fallback to the device's default
  // configuration is not.
  if (config && !is_stream_format(config->format)) {
    return fail("unsupported sample format {}", sample_format_name(config->format));
  }
  return config;
}

// The data lambda holds a share of `callback`, which keeps it alive as long as the stream can call
// it. If starting fails, the opened stream is destroyed on return.
template <class Callback>
Result<OpenStream> start_stream(SoundHost& host, const HostDevice& device, StreamConfig config,
                                std::shared_ptr<Callback> callback, std::string_view kind,
                                std::function<void()> lost) {
  OpenStream open{.device_key = device.key};
  auto stream = host.open(
      device, config,
      {[callback](void* samples, std::size_t count) { callback->on_data(samples, count); },
       on_error(kind, open.failed, std::move(lost))});
  if (!stream) return Failure(stream.error());
  if (auto started = (*stream)->start(); !started) return Failure(started.error());
  open.stream = std::move(*stream);
  return open;
}

}  // namespace

// A failed listing looks the same as a missing device. Among devices with the same name, the first
// one of that direction with any ranges wins. The system's default is returned without these
// checks, so it may have no name or no ranges.
std::optional<HostDevice> find_device(SoundHost& host, std::string_view name, Direction direction) {
  if (name.empty() || name == kDefaultDevice) return host.default_device(direction);
  auto devices = host.devices(direction);
  if (!devices) return std::nullopt;
  for (HostDevice& device : *devices) {
    if (device.direction == direction && !device.ranges.empty() && device.name == name) {
      return std::move(device);
    }
  }
  return std::nullopt;
}

Result<StreamConfig> choose_stream_config(const HostDevice& device, std::uint16_t wanted) {
  const ConfigRange* best = nullptr;
  int best_score = 0;
  for (const ConfigRange& range : device.ranges) {
    if (!is_stream_format(range.format)) continue;
    const int score = (allows_48k(range) ? 1000 : 0) +
                      channel_score(range.channels, device.direction, wanted) +
                      format_score(range.format);
    // The null test lets the first usable range in even with a negative score, such as mono i16
    // output without 48 kHz at -2. Equal scores keep the earlier range.
    if (best == nullptr || score > best_score) {
      best = &range;
      best_score = score;
    }
  }
  if (best != nullptr) {
    // Without 48 kHz the highest rate is taken: a range from 8000 to 44100 gives 44100.
    return StreamConfig{best->channels, allows_48k(*best) ? kSampleRate : best->max_rate,
                        best->format};
  }
  if (device.default_config) return *device.default_config;
  return fail("the device offers no configuration");
}

// The channel count is the largest over all ranges, whatever their format, and the rate is the
// device's own default, so a stream may be opened with other values.
std::optional<DeviceInfo> device_info(const HostDevice& device, std::string_view default_name) {
  if (!device.name) return std::nullopt;
  DeviceInfo info{.name = *device.name, .rate = kSampleRate, .channels = 2};
  if (!device.ranges.empty()) {
    info.channels = std::ranges::max(device.ranges, {}, &ConfigRange::channels).channels;
  }
  if (device.default_config) info.rate = device.default_config->rate;
  info.is_default = info.name == default_name;
  return info;
}

Result<MainOpened> open_main_output(SoundHost& host, std::string_view name, std::uint16_t wanted,
                                    Guarded<Engine>& engine, std::function<void()> lost) {
  const auto device = find_device(host, name, Direction::output);
  if (!device) return fail("Output device not found");
  const std::string device_name = device->name.value_or("");
  const auto config = stream_config(*device, wanted);
  if (!config) return Failure(config.error());
  auto callback = std::make_shared<MainPlayback>(engine, device_name, *config);
  auto stream = start_stream(host, *device, *config, callback, "main output", std::move(lost));
  if (!stream) return Failure(stream.error());
  return MainOpened{std::move(*stream),
                    fmt::format("{} · {} Hz · {} ch", device_name, config->rate, config->channels),
                    device_name, config->channels};
}

Result<AuxOpened> open_aux_output(SoundHost& host, std::string_view name, std::size_t pair,
                                  std::function<void()> lost) {
  const auto device = find_device(host, name, Direction::output);
  if (!device) return fail("Output device not found");
  const auto config = stream_config(*device, static_cast<std::uint16_t>(2 * pair + 2));
  if (!config) return Failure(config.error());
  auto [producer, consumer] = ring_buffer_new(AuxPlayback::kRingSamples);
  // Pair 1 asks for 4 channels and starts at channel 2. If the card gave only 2, then 3 < 2 fails
  // and the sound goes to the first pair instead of past the end of the frame.
  const std::size_t start = 2 * pair + 1 < config->channels ? 2 * pair : 0;
  auto callback = std::make_shared<AuxPlayback>(std::move(consumer), *config, start);
  auto stream = start_stream(host, *device, *config, callback, "aux output", std::move(lost));
  if (!stream) return Failure(stream.error());
  std::string description = device->name.value_or("");
  if (config->channels >= 3) description += fmt::format(" · outputs {}-{}", start + 1, start + 2);
  return AuxOpened{std::move(*stream), std::move(description), std::move(producer)};
}

Result<InputOpened> open_input(SoundHost& host, std::string_view name, std::uint32_t input_id,
                               std::function<void()> lost) {
  const auto device = find_device(host, name, Direction::input);
  if (!device) return fail("Input device not found: {}", name);
  const auto config = stream_config(*device, 2);
  if (!config) return Failure(config.error());
  // Counted in samples, not frames: 44100 Hz stereo gives 44100 samples, which is 22050 frames or
  // half a second.
  auto [producer, consumer] = ring_buffer_new(std::size_t{config->rate} * config->channels / 2);
  auto callback = std::make_shared<InputCapture>(std::move(producer), *config);
  auto stream = start_stream(host, *device, *config, callback, "input", std::move(lost));
  if (!stream) return Failure(stream.error());
  return InputOpened{std::move(*stream), AddInput{.buffer = std::move(consumer),
                                                  .channels = config->channels,
                                                  .id = input_id,
                                                  .rate = config->rate,
                                                  .latency_ms = kInputLatencyMs}};
}

}  // namespace solvane
