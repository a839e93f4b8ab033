#pragma once

// What runs on a sound card's own thread, once per device buffer. Nothing here locks, waits or
// allocates, except that the main output tries the engine's lock and plays silence when it is
// taken.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "audio/devices/sound_host.h"
#include "base/guarded.h"
#include "dsp/drift_reader.h"
#include "dsp/ring_buffer.h"
#include "dsp/spline.h"

namespace solvane {

class Engine;

/// Writes `samples` to a device buffer of that format; NaN is silence, and what is out of range
/// is clipped.
void samples_to_device(std::span<const float> samples, void* device, SampleFormat format) noexcept;
/// Reads `samples.size()` samples of a device buffer of that format.
void samples_from_device(const void* device, SampleFormat format,
                         std::span<float> samples) noexcept;

/// Renders the 48 kHz engine for a device at another rate, one 256-frame block at a time.
class RateConverter {
 public:
  static constexpr std::size_t kBlockFrames = 256;

  RateConverter(std::uint32_t device_rate, std::size_t channels);

  /// Fills `out`, interleaved device frames, rendering the engine whenever a block is used up.
  void fill(Engine& engine, std::span<float> out) noexcept;

 private:
  std::size_t channels_;
  double step_;
  double phase_ = 0;
  std::vector<SplineHistory> history_;
  std::vector<float> block_;
  std::size_t position_ = kBlockFrames;
};

/// The main output's callback: it drives the engine.
class MainPlayback {
 public:
  /// The buffer covers device buffers of up to this many frames without allocating.
  static constexpr std::size_t kScratchFrames = 8192;

  MainPlayback(Guarded<Engine>& engine, std::string device_name, StreamConfig config);

  void on_data(void* device, std::size_t count) noexcept;

 private:
  Guarded<Engine>& engine_;
  std::string device_name_;
  StreamConfig config_;
  std::vector<float> scratch_;
  std::optional<RateConverter> converter_;
};

/// A speaker, cue or mix-minus output on a card of its own, playing what the engine left in its
/// ring on one channel pair.
class AuxPlayback {
 public:
  static constexpr std::size_t kRingSamples = 48000;
  static constexpr std::size_t kTargetFrames = 2400;

  /// Left goes to channel `start`, right to the next one.
  AuxPlayback(RingConsumer ring, StreamConfig config, std::size_t start);

  void on_data(void* device, std::size_t count) noexcept;

 private:
  RingConsumer ring_;
  DriftReader reader_;
  StreamConfig config_;
  std::size_t start_;
  std::array<float, 2> frame_{};
  std::vector<float> scratch_;
};

/// A capture device feeding the engine through a ring of half a second of its own audio.
class InputCapture {
 public:
  explicit InputCapture(RingProducer ring, StreamConfig config);

  /// Stores whole frames only: what does not fit is dropped from the end, never half a frame, or
  /// the channels would change places for good.
  void on_data(const void* device, std::size_t count) noexcept;

 private:
  RingProducer ring_;
  StreamConfig config_;
  std::vector<float> scratch_;
};

}  // namespace solvane
