#pragma once

// An engine rendered offline, block by block, with sources and captures around it.

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/engine.h"

namespace solvane {

/// The processing bypassed, as far as it goes: the crossover and the limiter's delay stay.
inline MasterCfg plain_master() {
  MasterCfg master;
  master.agc.on = false;
  for (BandP& band : master.bands) band.ratio = 1;
  master.limiter.on = false;
  return master;
}

/// No ducking, and the main output carrying the programme.
inline MixCfg plain_mix() {
  MixCfg mix;
  mix.duck.mode = "manual";
  mix.monitor.main_role = kMainRoleProgram;
  return mix;
}

inline VoiceProc plain_voice() {
  VoiceProc proc;
  proc.hpf = 20;
  proc.comp.on = false;
  return proc;
}

inline StripCfg live_strip(std::string_view role = strip_role::kMic) {
  StripCfg strip;
  strip.role = role;
  strip.live = true;
  strip.vox = false;
  strip.proc = plain_voice();
  return strip;
}

inline float tone(double hertz, std::size_t frame, double amplitude = 1) {
  return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz *
                                                 static_cast<double>(frame) / kSampleRate));
}

inline std::vector<float> tone_of(double hertz, double amplitude, std::size_t frames) {
  std::vector<float> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) samples[i] = tone(hertz, i, amplitude);
  return samples;
}

/// Mean-square level in dB relative to a sine of that amplitude; -200 for silence.
inline double db_against(std::span<const float> samples, double amplitude, std::size_t stride = 1,
                         std::size_t offset = 0) {
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = offset; i < samples.size(); i += stride, ++count) {
    sum += static_cast<double>(samples[i]) * samples[i];
  }
  if (sum == 0) return -200;
  return 10 * std::log10(sum / static_cast<double>(count) / (amplitude * amplitude / 2));
}

inline float peak_of(std::span<const float> samples) {
  float peak = 0;
  for (const float x : samples) peak = std::max(peak, std::abs(x));
  return peak;
}

inline double db_of(double gain) { return 20 * std::log10(gain); }

/// A second-order Butterworth high-pass through the bilinear transform.
inline double high_pass_db(double hertz, double corner_hz, double q = 0.707) {
  const double r = std::tan(std::numbers::pi * hertz / kSampleRate) /
                   std::tan(std::numbers::pi * corner_hz / kSampleRate);
  return 10 * std::log10(std::pow(r, 4) / (std::pow(1 - r * r, 2) + r * r / (q * q)));
}

/// The mean of the soft-knee reduction over one cycle of a sine of that peak level, which is where
/// a gain reduction with equal attack and release comes to rest.
inline double mean_reduction_db(double amplitude, double threshold, double ratio, double knee) {
  constexpr int kSteps = 100000;
  double sum = 0;
  for (int i = 0; i < kSteps; ++i) {
    const double x = std::abs(amplitude * std::sin(2 * std::numbers::pi * (i + 0.5) / kSteps));
    const double level = x > 1e-9 ? 20 * std::log10(x) : -120;
    const double over = level - threshold;
    double change = 0;
    if (knee > 0 && 2 * std::abs(over) <= knee) {
      change = (1 / ratio - 1) * std::pow(over + knee / 2, 2) / (2 * knee);
    } else if (over > 0) {
      change = over / ratio - over;
    }
    sum -= change;
  }
  return sum / kSteps;
}

/// Whatever a tap, a feed or an output ring received.
class Capture {
 public:
  explicit Capture(RingConsumer consumer) : consumer_(std::move(consumer)) {}

  std::vector<float> take() {
    std::vector<float> samples(consumer_.filled());
    samples.resize(consumer_.pop_slice(samples));
    return samples;
  }

 private:
  RingConsumer consumer_;
};

class OfflineStudio {
 public:
  static constexpr std::size_t kCaptureSamples = 48000 * 2 * 8;
  /// What the inputs keep waiting: 5 ms.
  static constexpr std::size_t kInputTarget = 240;

  /// With blocks of one frame, the inputs are read at their target fill, so that their resampler
  /// passes every sample as it is.
  explicit OfflineStudio(const MasterCfg& master = plain_master(), const MixCfg& mix = plain_mix(),
                         std::size_t block_frames = 240)
      : block_frames_(block_frames) {
    send(SetMaster{master});
    send(SetMix{mix});
  }

  void send(EngineCommand command) { commands_.send(std::move(command)); }

  /// The main output, interleaved with `channels` samples a frame.
  std::vector<float> render(std::size_t frames, std::size_t channels = 2) {
    std::vector<float> out;
    std::vector<float> block(block_frames_ * channels);
    while (frames > 0) {
      const std::size_t count = std::min(frames, block_frames_);
      engine_render(engine_, std::span(block).first(count * channels), channels);
      feed(count);
      out.insert(out.end(), block.begin(),
                 block.begin() + static_cast<std::ptrdiff_t>(count * channels));
      frames -= count;
    }
    return out;
  }

  /// What the inputs deliver while that many frames play.
  void feed(std::size_t frames) {
    for (auto& feeder : feeders_) feeder(frames);
  }

  /// One block into `out` as it stands.
  void render_into(std::span<float> out, std::size_t channels) {
    engine_render(engine_, out, channels);
  }

  /// Plays interleaved stereo on a deck from its start.
  std::shared_ptr<DeckStatus> play(std::size_t deck, std::span<const float> stereo,
                                   float gain_db = 0, float fade_in = 0) {
    auto [producer, consumer] = ring_buffer_new(stereo.size() + 2);
    producer.push_slice(stereo);
    auto status = std::make_shared<DeckStatus>();
    status->done = true;
    send(LoadDeck{deck, std::move(consumer), status, gain_db});
    send(Play{deck, fade_in});
    return status;
  }

  /// An input that delivers `samples` (interleaved) block by block, as a sound card would.
  void add_input(std::uint32_t id, std::size_t channels, std::vector<float> samples) {
    auto [producer, consumer] = ring_buffer_new(48000 * channels);
    producer.push_slice(std::vector<float>(kInputTarget * channels, 0.0F));
    send(AddInput{std::move(consumer), channels, id, kSampleRate, 5});
    feeders_.push_back([producer = std::make_shared<RingProducer>(std::move(producer)),
                        samples = std::move(samples), channels,
                        position = std::size_t{0}](std::size_t frames) mutable {
      const std::size_t count = std::min(frames * channels, samples.size() - position);
      producer->push_slice(std::span(samples).subspan(position, count));
      position += count;
    });
  }

  Capture tap(TapSource source, std::uint32_t id) {
    auto [producer, consumer] = ring_buffer_new(kCaptureSamples);
    send(SetTap{source, std::move(producer), id});
    return Capture(std::move(consumer));
  }

  Capture aux_output(AuxOutput which) {
    auto [producer, consumer] = ring_buffer_new(kCaptureSamples);
    send(SetAuxOutput{which, std::move(producer)});
    return Capture(std::move(consumer));
  }

  std::vector<EngineEvent> events() {
    std::vector<EngineEvent> events;
    while (auto event = events_.try_receive()) events.push_back(std::move(*event));
    return events;
  }

  std::vector<Meters> meters() {
    std::vector<Meters> meters;
    for (EngineEvent& event : events()) {
      if (auto* record = std::get_if<Meters>(&event)) meters.push_back(std::move(*record));
    }
    return meters;
  }

 private:
  EngineCommands commands_;
  EngineEvents events_;
  Engine engine_{commands_, events_};
  std::vector<std::function<void(std::size_t)>> feeders_;
  std::size_t block_frames_;
};

/// Stereo frames with the same signal on both sides.
inline std::vector<float> both_sides(std::span<const float> mono) {
  std::vector<float> stereo;
  for (const float x : mono) stereo.insert(stereo.end(), {x, x});
  return stereo;
}

/// From the second half of the run, when everything has settled.
inline std::span<const float> settled(const std::vector<float>& samples) {
  return std::span(samples).subspan(samples.size() / 2);
}
/// A part of a temporary would be gone by the time it is read.
std::span<const float> settled(std::vector<float>&& samples) = delete;

}  // namespace solvane
