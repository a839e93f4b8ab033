/*
 * Produces the samples that held lines play, as a shared read-only buffer. The loader first tries
 * the track, which FFmpeg decodes and filters into raw 16-bit audio that is then scaled to floats.
 * If either path is not given, or too little audio comes out, it synthesizes a melody instead, so
 * the buffer is never empty.
 */
#include "phone/hold_music.h"

#include <cmath>
#include <numbers>

#include "platform/process.h"

namespace solvane {
namespace {

// Eight chords of 4 s each at 8000 samples per second make 256000.
constexpr std::size_t kMelodySamples = 256000;
constexpr float kMelodyPeak = 0.6F;
constexpr float kTrackGain = 0.8F / 32768.0F;
constexpr std::size_t kMinTrackBytes = 16000;
constexpr auto kDecodeLimit = 120s;

constexpr std::array<std::array<float, 3>, 8> kChords{{{261.6F, 329.6F, 392.0F},
                                                       {220.0F, 261.6F, 329.6F},
                                                       {174.6F, 220.0F, 261.6F},
                                                       {196.0F, 246.9F, 293.7F},
                                                       {261.6F, 329.6F, 392.0F},
                                                       {220.0F, 277.2F, 329.6F},
                                                       {174.6F, 220.0F, 261.6F},
                                                       {196.0F, 246.9F, 293.7F}}};

}  // namespace

std::vector<float> hold_melody() {
  constexpr float kPi = std::numbers::pi_v<float>;
  constexpr float kRate = kHoldRate;
  std::vector<float> buffer(kMelodySamples, 0.0F);
  for (std::size_t c = 0; c < kChords.size(); ++c) {
    const auto& notes = kChords[c];
    const float start = 4.0F * static_cast<float>(c);
    for (std::size_t j = 0; j < 8; ++j) {
      // Notes start half a second apart within a chord of 4 s. For chord 2 and note 3 that is 9.5
      // s, or sample 76000.
      const auto s = static_cast<std::size_t>((start + 0.5F * static_cast<float>(j)) * kRate);
      // The notes cycle through the three chord tones, and the last four sound an octave higher.
      const float f = notes[j % 3] * (j >= 4 ? 2.0F : 1.0F);
      // A note rings for 1.6 s, so it overlaps those after it, also across a chord change. The
      // last one starts at sample 252000 and is cut to the 4000 samples that are left, which keeps
      // the writes inside the buffer.
      const std::size_t length =
          std::min<std::size_t>(12800, kMelodySamples - std::min(s, kMelodySamples));
      for (std::size_t k = 0; k < length; ++k) {
        const float t = static_cast<float>(k) / kRate;
        // The first exponential lets the note rise from zero, which avoids a click; the second
        // makes it die away.
        buffer[s + k] += (std::sin(2 * kPi * f * t) + 0.3F * std::sin(4 * kPi * f * t)) * 0.16F *
                         (1 - std::exp(-60 * t)) * std::exp(-2.8F * t);
      }
    }
    const std::size_t pad = 32000 * c;
    for (std::size_t k = 0; k < 32000 && pad + k < kMelodySamples; ++k) {
      const float t = static_cast<float>(k) / kRate;
      const float a = 0.05F * 0.5F * (1 - std::exp(-3 * t)) * std::exp(-0.175F * t);
      // Without the factor 2 in the sine, each pad tone sounds an octave below its chord tone.
      for (const float f : notes) buffer[pad + k] += a * std::sin(kPi * f * t);
    }
  }
  float largest = 0;
  for (const float sample : buffer) largest = std::max(largest, std::abs(sample));
  // The floor prevents a division by zero if the buffer is silent.
  largest = std::max(largest, 0.000001F);
  for (float& sample : buffer) sample *= kMelodyPeak / largest;
  return buffer;
}

std::vector<float> hold_samples_of(std::string_view pcm) {
  std::vector<float> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Plain char may be signed, so both bytes go through uint8_t; otherwise a low byte of 0x80 or
    // more would spill into the high one. The bytes 0x00 0x40 give 16384, which scales to 0.4. An
    // odd last byte is ignored.
    const auto value = static_cast<std::int16_t>(static_cast<std::uint8_t>(pcm[2 * i]) |
                                                 (static_cast<std::uint8_t>(pcm[2 * i + 1]) << 8));
    samples[i] = value * kTrackGain;
  }
  return samples;
}

std::optional<std::vector<float>> hold_from_track(const fs::path& ffmpeg, const fs::path& track) {
  Command command{.program = ffmpeg,
                  .arguments = {"-hide_banner", "-loglevel", "error", "-t", "900", "-i",
                                to_text(track), "-ac", "1", "-ar", "8000", "-af",
                                "highpass=f=200,lowpass=f=3400,dynaudnorm", "-f", "s16le", "-"},
                  .output = Stdio::pipe};
  const auto run = run_and_capture(std::move(command), kDecodeLimit);
  if (!run || run->output.size() < kMinTrackBytes) return std::nullopt;
  return hold_samples_of(run->output);
}

std::shared_ptr<const std::vector<float>> hold_music_load(const std::optional<fs::path>& ffmpeg,
                                                          const std::optional<fs::path>& track) {
  if (ffmpeg && track) {
    if (auto samples = hold_from_track(*ffmpeg, *track)) {
      return std::make_shared<const std::vector<float>>(std::move(*samples));
    }
  }
  return std::make_shared<const std::vector<float>>(hold_melody());
}

}  // namespace solvane
