#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "audio/engine_events.h"
#include "audio/voice_chain.h"
#include "dsp/drift_reader.h"
#include "dsp/voice_detector.h"

namespace solvane {

/// What all the strips add up to in one frame.
struct VoiceBuses {
  /// On air from this station.
  Stereo local;
  /// On air from phones and remote lines, kept apart so that they do not hear themselves.
  Stereo callers;
  /// For callers only.
  float talkback = 0;
  /// The producer, for the headphones only.
  float ifb = 0;
  float pfl = 0;

  bool any_mic_live = false;
  /// A microphone in the room with the speakers is open.
  bool local_mic_live = false;
  bool voice_heard = false;
};

/// The engine's inputs, and the mixer strips that each listen to one channel of one of them.
///
/// The strips' processing runs over a run of frames at a time, ahead of the mixing, which takes
/// one frame after the other: a strip depends on nothing else in the engine, and a run is several
/// times faster than frame by frame.
class StripBank {
 public:
  /// The longest run.
  static constexpr std::size_t kRunFrames = 120;

  explicit StripBank(EngineEvents& events);

  void apply(AddInput& command);
  void apply(const RemoveInput& command) noexcept;
  void apply(const SetStrip& command);
  void apply(const RemoveStrip& command) noexcept;

  /// Once before each block.
  void skip_excess() noexcept;
  /// Reads the inputs' next `frames` frames, at most `kRunFrames`, and processes them.
  void prepare(std::size_t frames) noexcept;
  /// Mixes the next of the frames prepared.
  VoiceBuses next_frame() noexcept;

  // Of the current frame; silence when no strip has the id.
  float before_fader(std::uint32_t strip_id) const noexcept;
  Stereo contribution(std::uint32_t strip_id) const noexcept;

  /// Starts the next measuring period.
  std::vector<StripMeter> take_meters();
  std::uint32_t underruns() const noexcept;

 private:
  struct EngineInput {
    std::uint32_t id;
    RingConsumer buffer;
    DriftReader reader;
    /// The frames of the run, interleaved.
    std::vector<float> frames;
  };

  enum class Route { local, callers, talkback, ifb };

  struct EngineStrip {
    void configure(const StripCfg& cfg) noexcept;
    void mix_into(VoiceBuses& buses, std::size_t frame) noexcept;

    std::uint32_t id;
    std::uint32_t input_id = kNoEngineId;
    std::uint64_t channel = 0;
    /// Into an input's `frames`, or nullptr.
    const float* source = nullptr;
    std::size_t source_stride = 0;

    VoiceChain chain;
    VoiceDetector detector;
    SmoothedGain fader{1, 8};
    SmoothedGain live_gain{0, 6};
    SmoothedGain pfl_gain{0, 5};
    Stereo pan;
    Route route = Route::local;
    bool live = false;
    bool is_mic = false;
    bool remote_mic = false;
    bool vox = false;

    /// The run, processed, and whether a voice was heard at each frame of it.
    std::array<float, kRunFrames> run{};
    std::array<bool, kRunFrames> voice_at{};
    /// Of the current frame.
    float processed = 0;
    Stereo contribution;
    float peak = 0;
  };

  void rebind() noexcept;
  template <VoiceChain::Stage S>
  void run_stage(std::size_t frames) noexcept;

  EngineEvents& events_;
  std::vector<EngineInput> inputs_;
  std::vector<EngineStrip> strips_;
  std::size_t next_frame_ = 0;
};

}  // namespace solvane
