#pragma once

// Powers, logarithms and tanh in single precision, within a few units in the last place of the
// standard library's, but inline: the strips call them several times a frame, and the library's
// versions cost more in a call than in their arithmetic.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace solvane {

/// 2 to the power `x`; 0 below 2^-126, where the render flushes to zero anyway.
inline float fast_exp2(float x) noexcept {
  if (!(x < 128)) return x != x ? x : std::numeric_limits<float>::infinity();
  if (x < -126) return 0;
  // Adding 1.5 * 2^23 rounds to the nearest integer, which lands in the low bits.
  constexpr float kRounder = 12582912.0F;
  const float rounded = x + kRounder;
  const auto whole = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(rounded) -
                                               std::bit_cast<std::uint32_t>(kRounder));
  const float f = x - (rounded - kRounder);
  // 2^f on -0.5..0.5, Chebyshev-fitted to within 2e-9.
  float p = 0.00015461444698569129F;
  p = p * f + 0.0013400428177615838F;
  p = p * f + 0.0096180566785246381F;
  p = p * f + 0.055503272266703021F;
  p = p * f + 0.24022650922288758F;
  p = p * f + 0.6931472067028326F;
  p = p * f + 1.0F;
  return std::bit_cast<float>(std::bit_cast<std::uint32_t>(p) +
                              (static_cast<std::uint32_t>(whole) << 23));
}

/// The base-2 logarithm of a positive normal `x`, or of infinity.
inline float fast_log2(float x) noexcept {
  if (!(x < std::numeric_limits<float>::infinity())) return x;
  const auto bits = std::bit_cast<std::uint32_t>(x);
  // The mantissa taken to sqrt(0.5)..sqrt(2), so that the series below converges fast.
  constexpr std::uint32_t kBelowSqrtHalf = 0x3F3504F3;
  const std::uint32_t shifted = bits - kBelowSqrtHalf;
  const auto exponent = static_cast<float>(static_cast<std::int32_t>(shifted) >> 23);
  const float m = std::bit_cast<float>((shifted & 0x007FFFFF) + kBelowSqrtHalf);
  // log2(m) = 2/ln 2 * atanh(t) with t = (m - 1)/(m + 1), |t| < 0.172.
  const float t = (m - 1) / (m + 1);
  const float t2 = t * t;
  float p = 2.8853900817779268F / 9;
  p = p * t2 + 2.8853900817779268F / 7;
  p = p * t2 + 2.8853900817779268F / 5;
  p = p * t2 + 2.8853900817779268F / 3;
  p = p * t2 + 2.8853900817779268F;
  return exponent + t * p;
}

inline float fast_tanh(float x) noexcept {
  const float size = std::abs(x);
  if (size < 0.625F) {
    // tanh(x)/x as a polynomial in x^2, Chebyshev-fitted to within 4e-9.
    const float u = x * x;
    float p = -0.0056571351843803915F;
    p = p * u + 0.020588191454586372F;
    p = p * u - 0.053720107656628939F;
    p = p * u + 0.13331114055689769F;
    p = p * u - 0.33333259862947528F;
    p = p * u + 0.99999999602272174F;
    return x * p;
  }
  // Beyond 9, tanh is 1 in single precision.
  constexpr float kTwoOverLn2 = 2.8853900817779268F;
  const float rest = size < 9 ? 2 / (fast_exp2(size * kTwoOverLn2) + 1) : 0;
  return std::copysign(1 - rest, x);
}

}  // namespace solvane
