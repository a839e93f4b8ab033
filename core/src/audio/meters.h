#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json_fwd.h"

namespace solvane {

struct StripMeter {
  /// The strip's id in the engine.
  std::uint32_t idx;
  /// Peak after the fader, in dB.
  float pk;
  /// The compressor's largest gain reduction, in dB.
  float gr;
  /// The strip is on air and someone speaks.
  bool voice;
};

struct CartMeter {
  std::uint32_t id;
  float position_seconds;
  float length_seconds;
};

/// What the engine measured over the last 50 ms. Peaks are in dB and -120 for silence; gain
/// reductions are the largest of that time, in dB.
struct Meters {
  static constexpr std::uint32_t kPeriodFrames = 2400;

  /// The programme's peaks, left and right.
  std::array<float, 2> pk{};
  // The programme's momentary and short-term loudness, in LUFS.
  float m = 0;
  float s = 0;
  // Gain reductions of the programme chain.
  float agc = 0;
  std::array<float, 3> bands{};
  float lim = 0;
  // Bus peaks before the bus gains.
  float music = 0;
  float carts = 0;
  /// The ducking gain at the end of the period, in dB.
  float duck = 0;
  std::vector<StripMeter> strips;
  std::vector<CartMeter> carts_playing;
  /// Of the decks and the present inputs, since they began.
  std::uint32_t underruns = 0;
  /// What drives the engine: "internal", or the main output device.
  std::string clock;
  /// Peak of the producer's talkback.
  float ifb = 0;
};

/// The "m" of the "meters" event.
Json meters_to_json(const Meters& meters);

}  // namespace solvane
