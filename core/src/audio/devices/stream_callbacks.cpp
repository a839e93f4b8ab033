/*
 * Moves audio between the device buffers of sound-card callbacks and the studio's float samples.
 * The main playback renders the engine directly, through a rate converter when the card runs at
 * another rate; aux playback reads stereo frames from a ring, and input capture pushes frames into
 * one. Each works in a scratch buffer of floats and converts to or from the device format at the
 * edge.
 */
#include "audio/devices/stream_callbacks.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/engine.h"

namespace solvane {
namespace {

constexpr float kTwoTo31 = 2147483648.0F;
constexpr float kTwoTo15 = 32768.0F;

// Casting a float outside the range of T is undefined, so the limits are tested first. For 32 bits
// the maximum rounds up to 2147483648 as a float; >= therefore also catches a full-scale 1.0,
// which becomes 2147483647. NaN becomes 0.
template <class T>
T clipped(float scaled) noexcept {
  if (std::isnan(scaled)) return 0;
  if (scaled >= static_cast<float>(std::numeric_limits<T>::max())) {
    return std::numeric_limits<T>::max();
  }
  if (scaled <= static_cast<float>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  return static_cast<T>(scaled);
}

std::int16_t to_i16(float x) noexcept { return clipped<std::int16_t>(x * kTwoTo15); }

template <class T, class Convert>
void write_as(std::span<const float> samples, void* device, Convert convert) noexcept {
  auto* out = static_cast<T*>(device);
  for (const float x : samples) *out++ = convert(x);
}

template <class T, class Convert>
void read_as(const void* device, std::span<float> samples, Convert convert) noexcept {
  const auto* in = static_cast<const T*>(device);
  for (float& x : samples) x = convert(*in++);
}

}  // namespace

void samples_to_device(std::span<const float> samples, void* device, SampleFormat format) noexcept {
  switch (format) {
    case SampleFormat::f32:
      std::memcpy(device, samples.data(), samples.size_bytes());
      break;
    case SampleFormat::i32:
      write_as<std::int32_t>(samples, device,
                             [](float x) { return clipped<std::int32_t>(x * kTwoTo31); });
      break;
    case SampleFormat::i16:
      write_as<std::int16_t>(samples, device, to_i16);
      break;
    case SampleFormat::u16:
      write_as<std::uint16_t>(samples, device, [](float x) {
        // Unsigned samples have their silence in the middle: 0.0 gives 32768, -1.0 gives 0 and
        // 1.0, clipped to 32767, gives 65535.
        return static_cast<std::uint16_t>(to_i16(x) + static_cast<int>(kTwoTo15));
      });
      break;
    default:
      // No stream is opened in another format.
      std::memset(device, 0, samples.size() * sample_bytes(format));
      break;
  }
}

void samples_from_device(const void* device, SampleFormat format,
                         std::span<float> samples) noexcept {
  switch (format) {
    case SampleFormat::f32:
      std::memcpy(samples.data(), device, samples.size_bytes());
      break;
    case SampleFormat::i32:
      read_as<std::int32_t>(device, samples,
                            [](std::int32_t s) { return static_cast<float>(s) / kTwoTo31; });
      break;
    case SampleFormat::i16:
      read_as<std::int16_t>(device, samples,
                            [](std::int16_t s) { return static_cast<float>(s) / kTwoTo15; });
      break;
    case SampleFormat::u16:
      read_as<std::uint16_t>(device, samples, [](std::uint16_t u) {
        return static_cast<float>(static_cast<int>(u) - static_cast<int>(kTwoTo15)) / kTwoTo15;
      });
      break;
    default:
      std::ranges::fill(samples, 0.0F);
      break;
  }
}

// step_ is how many studio frames pass per device frame: 0.5 for a card at twice the studio rate.
// Zero channels or a zero rate count as 1, which keeps the division and the buffers valid.
RateConverter::RateConverter(std::uint32_t device_rate, std::size_t channels)
    : channels_(std::max<std::size_t>(channels, 1)),
      step_(static_cast<double>(kSampleRate) / std::max<std::uint32_t>(device_rate, 1)),
      history_(channels_),
      block_(kBlockFrames * channels_) {}

// Steps through studio frames at the device's pace. With a step of 0.5 every second device frame
// pulls in a new studio frame, and those between are read halfway. Phase, position and history
// last from call to call, so a block may be used up across several device buffers without a break.
void RateConverter::fill(Engine& engine, std::span<float> out) noexcept {
  for (std::size_t at = 0; at + channels_ <= out.size(); at += channels_) {
    phase_ += step_;
    while (phase_ >= 1) {
      // The engine renders whole blocks only, and only once the previous one is used up.
      if (position_ == kBlockFrames) {
        engine_render(engine, block_, channels_);
        position_ = 0;
      }
      for (std::size_t c = 0; c < channels_; ++c) {
        history_[c].push(block_[position_ * channels_ + c]);
      }
      ++position_;
      phase_ -= 1;
    }
    const auto t = static_cast<float>(phase_);
    for (std::size_t c = 0; c < channels_; ++c) out[at + c] = history_[c].at(t);
  }
}

MainPlayback::MainPlayback(Guarded<Engine>& engine, std::string device_name, StreamConfig config)
    : engine_(engine),
      device_name_(std::move(device_name)),
      config_(config),
      scratch_(kScratchFrames * std::max<std::size_t>(config.channels, 2)) {
  if (config.rate != kSampleRate) converter_.emplace(config.rate, config.channels);
}

void MainPlayback::on_data(void* device, std::size_t count) noexcept {
  // Only a device buffer longer than any seen before costs an allocation.
  if (scratch_.size() < count) scratch_.resize(count);
  const std::span<float> samples = std::span(scratch_).first(count);
  // The sound system's thread must not wait for the engine's lock; when another thread holds it,
  // this buffer is silent.
  if (const auto engine = engine_.try_lock()) {
    engine->set_clock(device_name_);
    if (converter_) {
      converter_->fill(*engine, samples);
    } else {
      engine_render(*engine, samples, config_.channels);
    }
  } else {
    std::ranges::fill(samples, 0.0F);
  }
  samples_to_device(samples, device, config_.format);
}

AuxPlayback::AuxPlayback(RingConsumer ring, StreamConfig config, std::size_t start)
    : ring_(std::move(ring)),
      reader_(2, static_cast<double>(kSampleRate) / std::max<std::uint32_t>(config.rate, 1),
              kTargetFrames),
      config_(config),
      start_(start),
      scratch_(MainPlayback::kScratchFrames * std::max<std::size_t>(config.channels, 1)) {}

void AuxPlayback::on_data(void* device, std::size_t count) noexcept {
  const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
  reader_.skip_excess(ring_);
  auto* out = static_cast<std::byte*>(device);
  while (count >= channels) {
    // Whole frames that fit the scratch buffer: 10 samples of 3 channels give 10 / 3 * 3 = 9. A
    // remainder shorter than a frame ends the loop.
    const std::size_t chunk = std::min(count, scratch_.size()) / channels * channels;
    const std::span<float> samples = std::span(scratch_).first(chunk);
    // The scratch still holds the previous chunk, and channels outside the pair are not written
    // below; they have to be silent.
    std::ranges::fill(samples, 0.0F);
    for (std::size_t at = 0; at < chunk; at += channels) {
      reader_.read_frame(ring_, frame_);
      if (channels == 1) {
        samples[at] = (frame_[0] + frame_[1]) * 0.5F;
      } else {
        // start_ is the first channel of the pair, not the pair's number; start_ + 1 must be below
        // the channel count.
        samples[at + start_] = frame_[0];
        samples[at + start_ + 1] = frame_[1];
      }
    }
    samples_to_device(samples, out, config_.format);
    out += chunk * sample_bytes(config_.format);
    count -= chunk;
  }
}

InputCapture::InputCapture(RingProducer ring, StreamConfig config)
    : ring_(std::move(ring)),
      config_(config),
      scratch_(MainPlayback::kScratchFrames * std::max<std::size_t>(config.channels, 1)) {}

// A buffer longer than the scratch is taken in several chunks, so no allocation is needed here.
// Zero channels count as 1, or the division would fail.
void InputCapture::on_data(const void* device, std::size_t count) noexcept {
  const std::size_t channels = std::max<std::size_t>(config_.channels, 1);
  const auto* in = static_cast<const std::byte*>(device);
  while (count >= channels) {
    const std::size_t chunk = std::min(count, scratch_.size()) / channels * channels;
    const std::span<float> samples = std::span(scratch_).first(chunk);
    samples_from_device(in, config_.format, samples);
    // Once a frame did not fit, the rest of the buffer is dropped, so that nothing has a gap.
    if (ring_.push_slice(samples, channels) < chunk) return;
    in += chunk * sample_bytes(config_.format);
    count -= chunk;
  }
}

}  // namespace solvane
