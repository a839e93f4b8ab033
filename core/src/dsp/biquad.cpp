/*
 * Computes the coefficients that Biquad and its vector versions run with. Each design turns
 * frequency and width into a Corner, writes its numerator and denominator from that in double
 * precision, and hands both to normalised. Nothing is kept between calls.
 */
#include "dsp/biquad.h"

#include <numbers>

namespace solvane {
namespace {

/// The two terms of frequency and width that all the designs are written in.
struct Corner {
  double cosine;
  double alpha;
};

// The limits keep w off 0, where the sine vanishes and the poles would reach the unit circle. `q`
// must be above zero; a larger one gives a smaller alpha and a narrower filter.
Corner corner_at(float hertz, float q) {
  const double w =
      2 * std::numbers::pi * std::clamp(hertz, kLowestFilterHz, kHighestFilterHz) / kSampleRate;
  return {std::cos(w), std::sin(w) / (2.0 * q)};
}

// Divides by 40, not 20, because the designs apply this factor twice. For 12 dB it is about 1.995,
// whose square, 3.98, is 12 dB.
double amplitude_of(float gain_db) { return std::pow(10.0, gain_db / 40.0); }

// The filters have no a0, so everything is divided by it; rounding to float comes last.
BiquadCoefficients normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  const auto over_a0 = [a0](double value) { return static_cast<float>(value / a0); };
  return {over_a0(b0), over_a0(b1), over_a0(b2), over_a0(a1), over_a0(a2)};
}

/// A high shelf is a low shelf mirrored at a quarter of the sample rate: `side` is 1 or -1.
BiquadCoefficients design_shelf(double side, Corner corner, float gain_db) {
  const double a = amplitude_of(gain_db);
  // Mirroring negates the cosine and, through `side` below, the two middle coefficients b1 and a1.
  const double cosine = side * corner.cosine;
  const double k = 2 * std::sqrt(a) * corner.alpha;
  const double zeros = (a + 1) - (a - 1) * cosine;
  const double poles = (a + 1) + (a - 1) * cosine;
  return normalised(a * (zeros + k), side * 2 * a * ((a - 1) - (a + 1) * cosine), a * (zeros - k),
                    poles + k, side * -2 * ((a - 1) + (a + 1) * cosine), poles - k);
}

}  // namespace

BiquadCoefficients design_low_pass(float hertz, float q) noexcept {
  const auto [cosine, alpha] = corner_at(hertz, q);
  const double b1 = 1 - cosine;
  return normalised(b1 / 2, b1, b1 / 2, 1 + alpha, -2 * cosine, 1 - alpha);
}

BiquadCoefficients design_high_pass(float hertz, float q) noexcept {
  const auto [cosine, alpha] = corner_at(hertz, q);
  const double b0 = (1 + cosine) / 2;
  return normalised(b0, -2 * b0, b0, 1 + alpha, -2 * cosine, 1 - alpha);
}

BiquadCoefficients design_all_pass(float hertz, float q) noexcept {
  const auto [cosine, alpha] = corner_at(hertz, q);
  // The numerator is the denominator in reverse order, which leaves every level alone and shifts
  // only the phase.
  return normalised(1 - alpha, -2 * cosine, 1 + alpha, 1 + alpha, -2 * cosine, 1 - alpha);
}

BiquadCoefficients design_peak(float hertz, float gain_db, float q) noexcept {
  const auto [cosine, alpha] = corner_at(hertz, q);
  const double a = amplitude_of(gain_db);
  // At 0 dB `a` is 1, so numerator and denominator match and the signal passes unchanged. A cut
  // swaps the two and exactly undoes an equal boost.
  return normalised(1 + alpha * a, -2 * cosine, 1 - alpha * a, 1 + alpha / a, -2 * cosine,
                    1 - alpha / a);
}

BiquadCoefficients design_low_shelf(float hertz, float gain_db, float q) noexcept {
  return design_shelf(1, corner_at(hertz, q), gain_db);
}

BiquadCoefficients design_high_shelf(float hertz, float gain_db, float q) noexcept {
  return design_shelf(-1, corner_at(hertz, q), gain_db);
}

}  // namespace solvane
