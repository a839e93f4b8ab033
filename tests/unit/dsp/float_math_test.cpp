/*
 * Compares the fast single-precision functions with the standard double ones, first by sweeping a
 * range for the worst error, then at points where the result must be exact.
 */
#include "dsp/float_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace solvane {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

/// The largest error against the exact value, in units of 2^-24 of it (of 1 for a smaller one).
double worst_error(const std::function<float(float)>& fast, double (*exact)(double), float from,
                   float to, float step, bool relative_to_one_below = false) {
  double worst = 0;
  // A step above 1 multiplies, which suits a range of many magnitudes and needs a positive start;
  // a smaller one is added. It must be large enough to change x after rounding, or the loop does
  // not end.
  for (float x = from; x<to; x = step> 1 ? x * step : x + step) {
    const double want = exact(x);
    const double scale = relative_to_one_below ? std::max(1.0, std::abs(want)) : std::abs(want);
    worst = std::max(worst, std::abs(fast(x) - want) / scale);
  }
  return worst * (1 << 24);
}

TEST(FloatMath, StaysWithinAFewUnitsOfTheLastPlace) {
  EXPECT_LT(worst_error(fast_exp2, std::exp2, -125, 127.9F, 0.000713F), 3);
  // The logarithm is near 0 around 1, where a purely relative error would grow without bound,
  // hence the scale of at least 1.
  EXPECT_LT(worst_error(fast_log2, std::log2, 1e-9F, 1e37F, 1.0000173F, true), 3);
  EXPECT_LT(worst_error(fast_tanh, std::tanh, -12, 12, 0.0000913F), 4);
}

TEST(FloatMath, KeepsTheEdges) {
  EXPECT_EQ(fast_exp2(0), 1);
  EXPECT_EQ(fast_exp2(-10), 1.0F / 1024);
  // 2^200 is beyond the largest float and 2^-200 below the smallest, so these saturate.
  EXPECT_EQ(fast_exp2(200), kInfinity);
  EXPECT_EQ(fast_exp2(-200), 0);
  EXPECT_TRUE(std::isnan(fast_exp2(std::nanf(""))));
  EXPECT_EQ(fast_log2(1), 0);
  EXPECT_EQ(fast_log2(0.25F), -2);
  EXPECT_EQ(fast_log2(kInfinity), kInfinity);
  EXPECT_EQ(fast_tanh(0), 0);
  EXPECT_EQ(fast_tanh(-20), -1);
  EXPECT_EQ(fast_tanh(kInfinity), 1);
}

}  // namespace
}  // namespace solvane
