#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/compressor.h"
#include "dsp/crossover.h"
#include "dsp/de_esser.h"
#include "dsp/fm_stage.h"
#include "dsp/gate.h"
#include "dsp/limiter.h"
#include "dsp/loudness_meter.h"
#include "dsp/saturator.h"
#include "dsp/smoothing.h"

namespace solvane {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

float tone(double hertz, std::size_t frame, double amplitude = 1) {
  return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hertz *
                                                 static_cast<double>(frame) / kSampleRate));
}

/// The level of a steady tone, from the mean square of whole seconds, which does not depend on
/// where the samples fall on the wave.
class ToneLevel {
 public:
  void add(float x) { sum_ += static_cast<double>(x) * x, ++count_; }
  /// Relative to a sine of that amplitude, in dB.
  double db_against(double amplitude) const {
    return 10 * std::log10(sum_ / static_cast<double>(count_) / (amplitude * amplitude / 2));
  }

 private:
  double sum_ = 0;
  std::size_t count_ = 0;
};

double db_of(double gain) { return 20 * std::log10(gain); }

/// The response of a one-pole low-pass with that coefficient.
std::complex<double> one_pole(double coefficient, double hertz) {
  const std::complex<double> z = std::polar(1.0, -2 * std::numbers::pi * hertz / kSampleRate);
  return coefficient / (1.0 - (1 - coefficient) * z);
}

TEST(Biquad, ClearsItselfOnAValueThatIsNotFinite) {
  for (const float poison : {kInfinity, -kInfinity, kNan}) {
    Biquad filter(design_low_pass(1000, 0.7071F));
    for (std::size_t i = 0; i < 100; ++i) filter.process(tone(300, i));
    EXPECT_EQ(filter.process(poison), 0.0F);
    EXPECT_EQ(filter.process(0), 0.0F) << "the state was cleared";
    EXPECT_NE(filter.process(0.5F), 0.0F) << "and it filters again";
  }
}

TEST(Smoothing, AGainThatCannotBeReachedStaysAtItsStart) {
  SmoothedGain gain(1, 10);
  gain.set_target(db_to_gain(800));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(gain.next(), 1.0F);
  gain.set_target(0.5F);
  for (int i = 0; i < 48000; ++i) gain.next();
  EXPECT_NEAR(gain.current(), 0.5F, 1e-4F);

  OnePoleLowPass split;
  split.configure(-20000);
  for (std::size_t i = 0; i < 48000; ++i) ASSERT_TRUE(std::isfinite(split.process(tone(440, i))));
}

TEST(Compressor, WantsWhatTheSoftKneeGives) {
  struct Case {
    float level_db;
    float reduction_db;
  };
  Compressor compressor;
  compressor.configure(
      {.threshold_db = -20, .ratio = 4, .knee_db = 6, .attack_ms = 1, .release_ms = 5});
  for (const auto [level_db, reduction_db] : {Case{-30, 0}, Case{-23, 0}, Case{-20, 0.5625F},
                                              Case{-17, 2.25F}, Case{-10, 7.5F}, Case{0, 15}}) {
    float gain = 0;
    for (int i = 0; i < 48000; ++i) gain = compressor.next_gain(db_to_gain(level_db));
    compressor.take_peak_reduction();
    compressor.next_gain(db_to_gain(level_db));
    EXPECT_NEAR(compressor.take_peak_reduction(), reduction_db, 1e-3) << level_db;
    EXPECT_NEAR(level_to_db(gain), -reduction_db, 1e-3) << level_db;
  }

  compressor.configure({.on = false, .makeup_db = 12});
  EXPECT_EQ(compressor.next_gain(1), 1.0F) << "off, the make-up does not apply either";
  compressor.configure({.threshold_db = -200, .ratio = 2, .knee_db = 0, .attack_ms = 0.05F});
  for (int i = 0; i < 1000; ++i) compressor.next_gain(0);
  EXPECT_NEAR(compressor.take_peak_reduction(), 40, 1e-3) << "silence reads -120 dB";
}

TEST(Gate, ClosesAfterItsHoldAtTheSpeedOfItsRelease) {
  Gate gate;
  gate.configure({.on = true,
                  .threshold_db = -20,
                  .range_db = -40,
                  .attack_ms = 0,
                  .release_ms = 0,
                  .hold_ms = 10});
  for (int i = 0; i < 100; ++i) gate.process(1);
  constexpr float kQuiet = 0.001F;
  std::vector<float> gains;
  for (int i = 0; i < 2000; ++i) gains.push_back(gate.process(kQuiet) / kQuiet);
  // The envelope falls below -20 dB after ln(10) / (1 - 0.99584198) = 553 frames; then 480 more.
  const auto first_fall = std::ranges::find_if(gains, [](float g) { return g < 1; });
  EXPECT_NEAR(first_fall - gains.begin(), 553 + 480, 2);
  constexpr float kRange = 0.01F;
  for (auto g = first_fall; g + 1 < first_fall + 4; ++g) {
    EXPECT_NEAR((*(g + 1) - kRange) / (*g - kRange), 0.1245F, 1e-4F);
  }
}

TEST(Saturator, KeepsFullScaleJustBelowItself) {
  Saturator saturator;
  saturator.configure(0, 1);
  EXPECT_FLOAT_EQ(saturator.process(1.0F), 0.98F);
  EXPECT_NEAR(saturator.process(0.001F) / 0.001F, 1.2868F, 1e-4F);
  saturator.configure(800, 1);
  EXPECT_EQ(saturator.process(0.0F), 0.0F) << "an endless drive stays finite";
  saturator.configure(12, 0);
  EXPECT_EQ(saturator.process(0.3F), 0.3F) << "without mix it is not in the path";
}

TEST(Saturator, ItsTanhStaysWithinAFewUnitsOfTheLastPlace) {
  double worst = 0;
  for (float x = -12; x < 12; x += 0.0000913F) {
    const double exact = std::tanh(static_cast<double>(x));
    worst = std::max(worst, std::abs(fast_tanh(x) - exact) / std::abs(exact));
  }
  EXPECT_LT(worst, 4.0 / (1 << 24));
  for (const float edge : {0.0F, -20.0F, kInfinity}) EXPECT_EQ(fast_tanh(edge), std::tanh(edge));
}

TEST(DeEsser, TurnsDownOnlyWhatLiesAboveItsCorner) {
  for (const double hertz : {200.0, 12000.0}) {
    DeEsser de_esser;
    de_esser.configure(
        {.on = true, .corner_hz = 4000, .threshold_db = -30, .largest_reduction_db = 6});
    ToneLevel level;
    for (std::size_t i = 0; i < 96000; ++i) {
      const float y = de_esser.process(tone(hertz, i, 0.5));
      if (i >= 48000) level.add(y);
    }
    // The part above a one-pole low-pass at 4 kHz is turned down by the whole 6 dB.
    const auto low = one_pole(1 - std::exp(-2 * std::numbers::pi * 4000 / kSampleRate), hertz);
    const double gain = hertz < 1000 ? 1 : std::abs(low + (1.0 - low) * std::pow(10, -6.0 / 20));
    EXPECT_NEAR(level.db_against(0.5), db_of(gain), 0.05) << hertz;
  }
}

TEST(Crossover, BandsAddUpToTheInputLevel) {
  for (const double hertz : {50.0, 180.0, 1000.0, 4200.0, 12000.0}) {
    Crossover crossover;
    crossover.configure(180, 4200);
    ToneLevel level;
    for (std::size_t i = 0; i < 96000; ++i) {
      const auto bands = crossover.process(on_both_sides(tone(hertz, i)));
      if (i >= 48000) level.add(bands[0].left + bands[1].left + bands[2].left);
    }
    EXPECT_NEAR(level.db_against(1), 0, 0.01) << hertz;
  }
}

TEST(QuadBiquad, EachLaneGivesExactlyTheSamplesOfABiquad) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.5F);
  const std::array designs{design_low_pass(180, 0.7071F), design_high_pass(4200, 0.7071F),
                           design_peak(1000, 12, 4), design_all_pass(40, 0.5F)};
  QuadBiquad quad;
  std::array<Biquad, 4> single;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    quad.configure(lane, designs[lane]);
    single[lane].configure(designs[lane]);
  }
  for (std::size_t i = 0; i < 20000; ++i) {
    QuadBiquad::Lanes x{noise(random), noise(random), noise(random), noise(random)};
    // Each lane meets what clears a filter, on its own and together with others.
    if (i == 5000) x[1] = kNan;
    if (i == 9000) x[2] = kInfinity;
    if (i == 12000) x = QuadBiquad::Lanes{3e38F, -3e38F, kNan, 1};
    if (i > 15000) x = QuadBiquad::Lanes{};
    const QuadBiquad::Lanes y = quad.process(x);
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const float expected = single[lane].process(x[lane]);
      ASSERT_EQ(std::bit_cast<std::uint32_t>(y[lane]), std::bit_cast<std::uint32_t>(expected))
          << "lane " << lane << " at " << i;
    }
  }
}

TEST(FmStage, TurnsDownTheTrebleThatPreEmphasisWouldOverdrive) {
  FmStage stage;
  stage.configure(true, 75, false);
  ToneLevel level;
  for (std::size_t i = 0; i < 96000; ++i) {
    const Stereo y = stage.process(on_both_sides(tone(10000, i, 0.5)));
    if (i >= 48000) level.add(y.left);
  }
  // The detection shelf lifts 10 kHz about 5.56 times; the treble goes towards 0.89 / (0.5 * 5.56),
  // and only what lies above the one-pole split at 2122 Hz is turned down. The detector sees the
  // sampled peaks, which fall a little short of the wave's, so the gain rests a little higher.
  const double treble = 0.89 / (0.5 * 5.56);
  const auto low = one_pole(1 - std::exp(-2 * std::numbers::pi * 2122.07 / kSampleRate), 10000);
  const double expected_db = db_of(std::abs(low + (1.0 - low) * treble));
  EXPECT_GT(level.db_against(0.5), expected_db - 0.05);
  EXPECT_LT(level.db_against(0.5), expected_db + 0.3);

  // Quiet treble passes the detector; only the eighth-order low-pass acts, with the bilinear
  // transform's warped frequency axis.
  FmStage quiet;
  quiet.configure(true, 50, true);
  ToneLevel filtered;
  for (std::size_t i = 0; i < 96000; ++i) {
    const Stereo y = quiet.process(on_both_sides(tone(18000, i, 0.05)));
    if (i >= 48000) filtered.add(y.right);
  }
  const auto warped = [](double hertz) { return std::tan(std::numbers::pi * hertz / kSampleRate); };
  const double butterworth = 1 / std::sqrt(1 + std::pow(warped(18000) / warped(15000), 16));
  EXPECT_NEAR(filtered.db_against(0.05), db_of(butterworth), 0.1);
}

std::vector<float> limited_by(Limiter& limiter, const std::vector<float>& input) {
  std::vector<float> output;
  for (const float x : input) {
    const Stereo y = limiter.process({x, -x});
    EXPECT_EQ(y.left, -y.right);
    output.push_back(y.left);
  }
  return output;
}

TEST(Limiter, NeverPassesItsCeiling) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 0.5F);
  std::vector<std::vector<float>> signals(3);
  for (std::size_t i = 0; i < 96000; ++i) {
    signals[0].push_back(i % 4000 == 0 ? 1.0F : 0.05F);
    signals[1].push_back(i % 96 < 48 ? 0.9F : -0.9F);
    signals[2].push_back(noise(random));
  }
  for (const float drive_db : {0.0F, 12.0F, 40.0F}) {
    for (const float ceiling_db : {-1.0F, -6.0F}) {
      Limiter limiter;
      limiter.configure({.drive_db = drive_db, .ceiling_db = ceiling_db});
      const float ceiling = db_to_gain(ceiling_db);
      for (const auto& signal : signals) {
        float peak = 0;
        for (const float y : limited_by(limiter, signal)) peak = std::max(peak, std::abs(y));
        EXPECT_LE(peak, ceiling) << drive_db << " " << ceiling_db;
        EXPECT_GT(peak, 0.9F * ceiling) << drive_db << " " << ceiling_db;
      }
    }
  }
}

TEST(Limiter, LooksAheadOfAClick) {
  Limiter limiter;
  std::vector<float> input(2000, 0.1F);
  input[1000] = 1;
  const auto output = limited_by(limiter, input);
  EXPECT_EQ(output[999], 0.1F) << "192 frames of delay, untouched";
  EXPECT_LT(output[1000], 0.1F) << "the gain falls as the click enters";
  EXPECT_FLOAT_EQ(output[1192], db_to_gain(-1));
  // Three time constants of attack within the look-ahead cover 95 % of the 1 dB; the clamp the
  // rest.
  EXPECT_NEAR(limiter.take_peak_reduction(), 0.95, 0.03);

  Limiter off;
  off.configure({.on = false, .drive_db = 6});
  const auto passed = limited_by(off, input);
  EXPECT_EQ(passed[1191], 0.1F * db_to_gain(6));
  EXPECT_EQ(passed[1192], db_to_gain(6)) << "off: delayed and driven, not limited";
  EXPECT_EQ(off.take_peak_reduction(), 0);
}

TEST(LoudnessMeter, ReadsAFullScaleSineAtZero) {
  struct Case {
    double amplitude;
    float lufs;
  };
  for (const auto [amplitude, lufs] : {Case{1, 0}, Case{0.1, -20}, Case{0, -70}}) {
    LoudnessMeter meter;
    for (std::size_t i = 0; i < 4800; ++i) meter.add(on_both_sides(tone(997, i, amplitude)));
    EXPECT_EQ(meter.momentary(), meter.short_term()) << "one block only";
    for (std::size_t i = 4800; i < 3 * 48000; ++i)
      meter.add(on_both_sides(tone(997, i, amplitude)));
    EXPECT_NEAR(meter.momentary(), lufs, 0.05) << amplitude;
    EXPECT_NEAR(meter.short_term(), lufs, 0.05) << amplitude;
  }
}

}  // namespace
}  // namespace solvane
