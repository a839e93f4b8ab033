/*
 * Checks the master chain by rendering known signals offline and comparing the captured programme
 * with calculated levels. A master configuration goes into an OfflineStudio, an interleaved stereo
 * signal plays on deck 0, and a programme tap returns the samples. The level cases start from
 * plain_master() and change just what they measure. The limiter test pushes the default
 * configuration instead, and the loudness test reads the meters rather than the samples.
 */
#include <gmock/gmock.h>

#include <random>

#include "offline_studio.h"

namespace solvane {
namespace {

constexpr std::uint32_t kTapId = 5;

/// The programme output for a steady stereo signal on deck 0.
std::vector<float> programme_for(const MasterCfg& master, std::span<const float> stereo,
                                 const MixCfg& mix = plain_mix()) {
  OfflineStudio studio(master, mix);
  studio.play(0, stereo);
  Capture programme = studio.tap({.kind = TapKind::programme}, kTapId);
  studio.render(stereo.size() / 2);
  return programme.take();
}

TEST(ProgrammeChain, EachStageGivesItsFormulasLevel) {
  struct Case {
    const char* stage;
    std::function<void(MasterCfg&)> set;
    double hertz;
    double amplitude;
    double expected_db;
  };
  // Frequency as the bilinear transform warps it, for the eighth-order Butterworth response of the
  // FM low-pass case. At 48 kHz, 18 kHz gives 2.414 and the 15 kHz corner 1.497, so 1 / sqrt(1 +
  // 1.613^16) is about -33 dB.
  const auto warped = [](double hertz) { return std::tan(std::numbers::pi * hertz / kSampleRate); };
  const std::vector<Case> cases{
      {"nothing", [](MasterCfg&) {}, 1000, 0.5, 0},
      {"crossover sums flat at the low split", [](MasterCfg&) {}, 180, 0.5, 0},
      {"crossover sums flat at the high split", [](MasterCfg&) {}, 4200, 0.5, 0},
      {"AGC", [](MasterCfg& m) { m.agc = {true, -20, 3, 100, 100, 0}; }, 1000, 1,
       -mean_reduction_db(1, -20, 3, 12)},
      {"AGC make-up at ratio 1", [](MasterCfg& m) { m.agc = {true, -20, 1, 100, 100, 6}; }, 1000,
       0.25, 6},
      {"low band gain", [](MasterCfg& m) { m.bands[0].gain = 6; }, 50, 0.25, 6},
      {"mid band gain", [](MasterCfg& m) { m.bands[1].gain = -6; }, 1000, 0.5, -6},
      {"high band gain", [](MasterCfg& m) { m.bands[2].gain = 3; }, 10000, 0.25, 3},
      {"low split at least 40 Hz",
       [](MasterCfg& m) {
         // The 20 Hz split is raised to 40 Hz, where the low band holds half the amplitude. Muting
         // that band leaves the other half, -6.02 dB; a split left at 20 Hz would take far less
         // from a 40 Hz tone.
         m.xover = {20, 20000}, m.bands[0].gain = -90;
       },
       40, 0.5, -6.02},
      {"high split at most 12 kHz",
       [](MasterCfg& m) {
         m.xover = {20, 20000}, m.bands[2].gain = -90;
       },
       12000, 0.5, -6.02},
      // Far below the split, where the uncompressed leak of the other bands is negligible.
      {"low band compressor",
       [](MasterCfg& m) {
         m.bands[0] = {-30, 4, 200, 200, 0};
       },
       30, 0.5, -mean_reduction_db(0.5, -30, 4, 6)},
      {"bass shelf",
       [](MasterCfg& m) {
         // The corner sits at 4 kHz so that 100 Hz lies on the flat part of the shelf and gets the
         // full 6 dB.
         m.eq.bass = {4000, 6, 0};
       },
       100, 0.25, 6},
      {"air shelf",
       [](MasterCfg& m) {
         m.eq.air = {500, -6, 0};
       },
       12000, 0.5, -6},
      {"clipper",
       [](MasterCfg& m) {
         m.clip = {0, 1};
       },
       1000, 0.001, db_of(1.2868)},
      {"FM low-pass",
       [](MasterCfg& m) {
         m.fm = {true, 50, true};
       },
       18000, 0.05, db_of(1 / std::sqrt(1 + std::pow(warped(18000) / warped(15000), 16)))},
      {"limiter",
       [](MasterCfg& m) {
         m.limiter = {true, 0, -6, 120};
       },
       1000, 1, -6},
      {"limiter drive",
       [](MasterCfg& m) {
         m.limiter = {true, 6, -3, 50};
       },
       1000, 0.25, 6},
  };
  for (const Case& test : cases) {
    MasterCfg master = plain_master();
    test.set(master);
    const auto programme =
        programme_for(master, both_sides(tone_of(test.hertz, test.amplitude, 3 * 48000)));
    EXPECT_NEAR(db_against(settled(programme), test.amplitude), test.expected_db, 0.1)
        << test.stage;
  }
}

// With the right side silent, width w puts (1 + w) / 2 of the input on the left and (1 - w) / 2 on
// the right. Width 2 gives 1.5 and -0.5, whose sign a level does not show; width 5 gives the same,
// as it is limited to 2.
TEST(ProgrammeChain, WidthMovesBetweenMonoAndWide) {
  struct Case {
    float width;
    double left_db;
    double right_db;
  };
  std::vector<float> left_only;
  for (const float x : tone_of(1000, 0.5, 48000)) left_only.insert(left_only.end(), {x, 0});
  for (const auto [width, left_db, right_db] :
       {Case{0, db_of(0.5), db_of(0.5)}, Case{1, 0, -200}, Case{2, db_of(1.5), db_of(0.5)},
        Case{5, db_of(1.5), db_of(0.5)}}) {
    MasterCfg master = plain_master();
    master.width = width;
    const auto output = programme_for(master, left_only);
    const auto programme = settled(output);
    EXPECT_NEAR(db_against(programme, 0.5, 2, 0), left_db, 0.05) << width;
    // Silence can measure as minus infinity, which is near no number, so the level is first raised
    // to -200.
    EXPECT_NEAR(std::max(db_against(programme, 0.5, 2, 1), -200.0), right_db, 0.05) << width;
  }
}

TEST(ProgrammeChain, TheLimiterNeverPassesItsCeiling) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0, 0.7F);
  std::vector<std::vector<float>> signals(3);
  for (std::size_t i = 0; i < 96000; ++i) {
    // One-frame clicks every 50 ms over a quiet floor, then a full-scale 240 Hz square wave, then
    // noise that differs between the sides.
    signals[0].insert(signals[0].end(), 2, i % 2400 == 0 ? 1.0F : 0.02F);
    signals[1].insert(signals[1].end(), 2, i % 200 < 100 ? 1.0F : -1.0F);
    signals[2].insert(signals[2].end(), {std::clamp(noise(random), -1.0F, 1.0F),
                                         std::clamp(noise(random), -1.0F, 1.0F)});
  }
  for (const auto& signal : signals) {
    // The whole default chain, its AGC and clipper pushing, and the limiter driven hard.
    MasterCfg master;
    master.clip = {12, 1};
    master.limiter.drive = 12;
    const float ceiling = db_to_gain(master.limiter.ceiling);
    const auto programme = programme_for(master, signal);
    EXPECT_LE(peak_of(programme), ceiling);
    // A silent output would pass the check above, so the peak must also come close to the ceiling.
    EXPECT_GT(peak_of(programme), 0.9F * ceiling);
  }
}

// K-weighting reads a full-scale 997 Hz sine on one side as -3.01 LUFS; on both sides the power
// doubles and it reads 0. An amplitude of 0.1 is 20 dB less, and silence reads the floors, -70 and
// -120.
TEST(ProgrammeChain, LoudnessIsKWeighted) {
  struct Case {
    double amplitude;
    float lufs;
    float peak_db;
  };
  for (const auto [amplitude, lufs, peak_db] :
       {Case{1, 0, 0}, Case{0.1, -20, -20}, Case{0, -70, -120}}) {
    OfflineStudio studio;
    studio.play(0, both_sides(tone_of(997, amplitude, 4 * 48000)));
    studio.render(4 * 48000);
    const auto meters = studio.meters();
    ASSERT_EQ(meters.size(), 4 * 20U);
    EXPECT_NEAR(meters.back().m, lufs, 0.05) << amplitude;
    EXPECT_NEAR(meters.back().s, lufs, 0.05) << amplitude;
    EXPECT_NEAR(meters.back().pk[0], peak_db, 0.05) << amplitude;
    EXPECT_EQ(meters.front().m, meters.front().s) << "nothing but the first 100 ms yet";
  }
}

}  // namespace
}  // namespace solvane
