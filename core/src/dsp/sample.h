#pragma once

// The studio's audio format, and the arithmetic that every processing stage shares.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace solvane {

/// All audio inside the studio is 32-bit float at this many frames per second.
inline constexpr std::uint32_t kSampleRate = 48000;

struct Stereo {
  float left = 0;
  float right = 0;

  Stereo& operator+=(Stereo other) noexcept { return *this = *this + other; }
  friend Stereo operator+(Stereo a, Stereo b) noexcept {
    return {a.left + b.left, a.right + b.right};
  }
  friend Stereo operator-(Stereo a, Stereo b) noexcept {
    return {a.left - b.left, a.right - b.right};
  }
  friend Stereo operator*(Stereo a, float gain) noexcept { return {a.left * gain, a.right * gain}; }
  bool operator==(const Stereo&) const = default;
};

inline Stereo on_both_sides(float x) noexcept { return {x, x}; }
inline float mono_of(Stereo x) noexcept { return (x.left + x.right) * 0.5F; }
inline float peak_of(Stereo x) noexcept { return std::max(std::abs(x.left), std::abs(x.right)); }

/// A value that is not finite would stay in a filter or a smoothed gain for ever, which on air is
/// silence until the next restart. Everything that feeds back goes through here.
inline float finite_or(float x, float fallback) noexcept {
  if (!std::isfinite(x)) [[unlikely]]
    return fallback;
  return x;
}
inline Stereo finite_or_silence(Stereo x) noexcept {
  return {finite_or(x.left, 0), finite_or(x.right, 0)};
}

/// Within -limit..limit, and 0 for what is not finite.
inline float limited(float x, float limit) noexcept {
  return std::clamp(finite_or(x, 0), -limit, limit);
}
inline Stereo limited(Stereo x, float limit) noexcept {
  return {limited(x.left, limit), limited(x.right, limit)};
}

/// A gain of this many decibels, or less, is silence.
inline constexpr float kMuteDb = -90;
/// What a meter reads for silence.
inline constexpr float kSilenceDb = -120;

inline float db_to_gain(float db) noexcept {
  constexpr float kOctavesPerDb = 0.166096404744F;
  return db <= kMuteDb ? 0 : std::exp2(db * kOctavesPerDb);
}

inline float level_to_db(float level) noexcept {
  constexpr float kDbPerOctave = 6.02059991328F;
  constexpr float kFaintestLevel = 1e-9F;
  return level > kFaintestLevel ? kDbPerOctave * std::log2(level) : kSilenceDb;
}

}  // namespace solvane
