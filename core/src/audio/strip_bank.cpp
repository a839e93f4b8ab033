/*
 * Reads the inputs, runs every strip's voice processing and mixes the strips into the voice buses.
 * Commands change the inputs and strips, and rebind then points each strip at its channel in an
 * input's frame buffer. For audio, prepare fills and processes a whole run, after which next_frame
 * is called at most once for each prepared frame. The per-strip queries describe the frame mixed
 * last, while peaks gather until take_meters.
 */
#include "audio/strip_bank.h"

#include <numbers>
#include <utility>

namespace solvane {
namespace {

constexpr std::size_t kUsualInputs = 16;
constexpr std::size_t kUsualStrips = 32;
constexpr std::uint32_t kShortestLatencyMs = 5;
constexpr std::uint32_t kLongestLatencyMs = 2000;

/// Raises constant-power panning by 3 dB, so that the centre leaves the level as it is.
constexpr float kCentreMakeUp = 1.4142F;

// Pan runs from -1 to 1 over a quarter circle. The centre gives 0.7071 on each side, which
// kCentreMakeUp brings back to 1; hard left gives 1 and 0, so that side ends up 3 dB louder. A pan
// that is not finite counts as centre.
Stereo pan_gains(float pan) {
  const float angle =
      (std::clamp(finite_or(pan, 0), -1.0F, 1.0F) + 1) * (std::numbers::pi_v<float> / 4);
  return {std::cos(angle), std::sin(angle)};
}

}  // namespace

StripBank::StripBank(EngineEvents& events) : events_(events) {
  inputs_.reserve(kUsualInputs);
  strips_.reserve(kUsualStrips);
}

void StripBank::apply(AddInput& command) {
  // Adding an id that exists replaces its input. Two inputs with one id would leave the second
  // unreachable, since rebind takes the first match.
  apply(RemoveInput{command.id});
  // Clamped before it becomes a frame count: 1 ms at 44100 Hz turns into 5 ms, and 5 * 44100 /
  // 1000 rounds down to 220 frames.
  const std::size_t latency_ms =
      std::clamp(command.latency_ms, kShortestLatencyMs, kLongestLatencyMs);
  DriftReader reader(command.channels, static_cast<double>(command.rate) / kSampleRate,
                     latency_ms * command.rate / 1000);
  // Sized for the longest run, so that prepare can fill it without allocating.
  std::vector<float> frames(reader.channels() * kRunFrames);
  inputs_.push_back({command.id, std::move(command.buffer), std::move(reader), std::move(frames)});
  rebind();
}

void StripBank::apply(const RemoveInput& command) noexcept {
  std::erase_if(inputs_, [&](EngineInput& input) {
    if (input.id != command.id) return false;
    // The buffer must be moved out here, because erase_if destroys the input afterwards. The
    // predicate runs once for each element, so each buffer is handed over once.
    events_.dispose(std::move(input.buffer).close());
    return true;
  });
  rebind();
}

void StripBank::apply(const SetStrip& command) {
  auto strip = std::ranges::find(strips_, command.id, &EngineStrip::id);
  // A known strip keeps its filter states, smoothed gains and peak; only a new id starts from the
  // defaults.
  if (strip == strips_.end()) strip = strips_.insert(strip, EngineStrip{.id = command.id});
  strip->input_id = command.input;
  strip->configure(command.cfg);
  // Must follow configure, which sets the channel that rebind looks up.
  rebind();
}

void StripBank::apply(const RemoveStrip& command) noexcept {
  // Needs no rebind: strips point into inputs, never the other way round.
  std::erase_if(strips_, [&](const EngineStrip& strip) { return strip.id == command.id; });
}

// Must run after any change to the inputs or to a strip's input or channel, or source could point
// into freed frames. For channel 1 of a stereo input, source is &frames[1] and the stride 2, which
// reads samples 1, 3, 5. An unknown input or a channel beyond the reader's leaves the strip
// silent.
void StripBank::rebind() noexcept {
  for (EngineStrip& strip : strips_) {
    const auto input = std::ranges::find(inputs_, strip.input_id, &EngineInput::id);
    const bool bound = input != inputs_.end() && strip.channel < input->reader.channels();
    strip.source = bound ? &input->frames[strip.channel] : nullptr;
    strip.source_stride = bound ? input->reader.channels() : 0;
  }
}

void StripBank::skip_excess() noexcept {
  for (EngineInput& input : inputs_) input.reader.skip_excess(input.buffer);
}

void StripBank::prepare(std::size_t frames) noexcept {
  for (EngineInput& input : inputs_) {
    const std::size_t channels = input.reader.channels();
    for (std::size_t i = 0; i < frames; ++i) {
      input.reader.read_frame(input.buffer,
                              std::span(input.frames).subspan(i * channels, channels));
    }
  }
  for (EngineStrip& strip : strips_) {
    for (std::size_t i = 0; i < frames; ++i) {
      // Each strip works on its own copy, so several can share a channel. Unbound strips are fed
      // zeros and still run through their chains.
      strip.run[i] = strip.source ? strip.source[i * strip.source_stride] : 0;
    }
  }
  // The fold runs the stages in the order of the enum, each over the whole run before the next
  // begins.
  [&]<std::size_t... S>(std::index_sequence<S...>) {
    (run_stage<static_cast<VoiceChain::Stage>(S)>(frames), ...);
  }
  (std::make_index_sequence<VoiceChain::kStages>());
  for (std::size_t i = 0; i < frames; ++i) {
    for (EngineStrip& strip : strips_) {
      // The detector hears the processed signal before the fader. Its answer is stored per frame,
      // since by the time of mixing it has already moved on to the end of the run.
      strip.detector.listen(strip.run[i]);
      strip.voice_at[i] = strip.detector.active();
    }
  }
  next_frame_ = 0;
}

/// Sample after sample, and within each the strips side by side: they do not depend on each
/// other, so the processor works on all of them at once.
template <VoiceChain::Stage S>
void StripBank::run_stage(std::size_t frames) noexcept {
  for (std::size_t i = 0; i < frames; ++i) {
    for (EngineStrip& strip : strips_) strip.run[i] = strip.chain.step<S>(strip.run[i]);
  }
}

VoiceBuses StripBank::next_frame() noexcept {
  VoiceBuses buses;
  for (EngineStrip& strip : strips_) strip.mix_into(buses, next_frame_);
  ++next_frame_;
  return buses;
}

float StripBank::before_fader(std::uint32_t strip_id) const noexcept {
  const auto strip = std::ranges::find(strips_, strip_id, &EngineStrip::id);
  return strip == strips_.end() ? 0 : strip->processed;
}

Stereo StripBank::contribution(std::uint32_t strip_id) const noexcept {
  const auto strip = std::ranges::find(strips_, strip_id, &EngineStrip::id);
  return strip == strips_.end() ? Stereo{} : strip->contribution;
}

std::vector<StripMeter> StripBank::take_meters() {
  std::vector<StripMeter> meters;
  meters.reserve(strips_.size());
  for (EngineStrip& strip : strips_) {
    // Reading the peak also resets it. The voice flag reflects the detector at the end of the last
    // prepared run.
    meters.push_back({strip.id, level_to_db(std::exchange(strip.peak, 0)),
                      strip.chain.take_peak_reduction(), strip.live && strip.detector.active()});
  }
  return meters;
}

std::uint32_t StripBank::underruns() const noexcept {
  // Removing an input takes its count along, so the total can fall.
  std::uint32_t total = 0;
  for (const EngineInput& input : inputs_) total += input.reader.underruns();
  return total;
}

void StripBank::EngineStrip::configure(const StripCfg& cfg) noexcept {
  channel = cfg.channel;
  chain.configure(cfg);
  // Mute, live and pfl set targets that the gains approach frame by frame, whereas pan and route
  // change at once.
  fader.set_target(cfg.mute ? 0 : db_to_gain(cfg.fader));
  live_gain.set_target(cfg.live ? 1 : 0);
  pfl_gain.set_target(cfg.pfl ? 1 : 0);
  pan = pan_gains(cfg.pan);

  // The role comes first: the talkback switch has no effect on producer, phone or remote strips.
  if (cfg.role == strip_role::kProducer) {
    route = Route::ifb;
  } else if (cfg.role == strip_role::kPhone || cfg.role == strip_role::kRemote) {
    route = Route::callers;
  } else {
    route = cfg.talkback ? Route::talkback : Route::local;
  }
  live = cfg.live;
  is_mic = cfg.role == strip_role::kMic;
  remote_mic = cfg.input.starts_with("mic:");
  vox = cfg.vox;
}

void StripBank::EngineStrip::mix_into(VoiceBuses& buses, std::size_t frame) noexcept {
  processed = run[frame];
  const float faded = finite_or(processed * fader.next(), 0);
  peak = std::max(peak, std::abs(faded));
  // Tapped after the fader, so a muted strip falls silent in pre-listen too.
  buses.pfl += faded * pfl_gain.next();

  const float on_air_level = faded * live_gain.next();
  const Stereo on_air{on_air_level * pan.left * kCentreMakeUp,
                      on_air_level * pan.right * kCentreMakeUp};
  // Cleared first, so that contribution() reports silence for talkback and ifb strips. Those two
  // routes take the faded signal without pan or live gain, and are therefore heard even when the
  // strip is not live.
  contribution = {};
  switch (route) {
    case Route::local:
      buses.local += contribution = on_air;
      break;
    case Route::callers:
      buses.callers += contribution = on_air;
      break;
    case Route::talkback:
      buses.talkback += faded;
      break;
    case Route::ifb:
      buses.ifb += faded;
      break;
  }

  // Uses the switch and not the smoothed gain, so these flags change at once while the sound still
  // fades.
  if (is_mic && live) {
    buses.any_mic_live = true;
    buses.local_mic_live |= !remote_mic;
    buses.voice_heard |= vox && voice_at[frame];
  }
}

}  // namespace solvane
