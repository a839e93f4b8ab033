/*
 * Arithmetic that stops at the integer limits where plain C++ would overflow or convert out of
 * range, which is undefined.
 */
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace solvane {

/// Truncates towards zero, stops at the integer's limits and turns NaN into 0.
template <std::integral Int>
Int saturate_cast(double value) {
  using Limits = std::numeric_limits<Int>;
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(Limits::min())) return Limits::min();
  // The largest int64 rounds up to 2^63 as a double, which the cast cannot hold, so equality must
  // stop here too.
  if (value >= static_cast<double>(Limits::max())) return Limits::max();
  return static_cast<Int>(value);
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  using Limits = std::numeric_limits<std::int64_t>;
  // Rearranged so that the check itself cannot overflow.
  if (b > 0 && a > Limits::max() - b) return Limits::max();
  if (b < 0 && a < Limits::min() - b) return Limits::min();
  return a + b;
}

constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  using Limits = std::numeric_limits<std::int64_t>;
  if (b < 0 && a > Limits::max() + b) return Limits::max();
  if (b > 0 && a < Limits::min() + b) return Limits::min();
  return a - b;
}

}  // namespace solvane
