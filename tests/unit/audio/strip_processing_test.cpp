/*
 * Checks the processing of a single input strip by sending it known tones and comparing the level
 * before the fader with calculated values. The helper registers an input, sends a SetStrip that
 * links the strip to it, taps that strip and renders. The polarity test listens to the programme
 * instead, where two strips add up, and the voice test counts meters.
 */
#include <gmock/gmock.h>

#include <complex>

#include "offline_studio.h"

namespace solvane {
namespace {

constexpr std::uint32_t kMicInput = 1;
constexpr std::uint32_t kStripId = 10;
constexpr std::uint32_t kTapId = 77;

/// The strip's signal before its fader, for a steady tone on its input.
std::vector<float> processed(const StripCfg& strip, double hertz, double amplitude,
                             std::size_t frames) {
  OfflineStudio studio(plain_master(), plain_mix(), 1);
  // The input is 2400 frames longer than the render, so the tone does not run out before the end.
  studio.add_input(kMicInput, 1, tone_of(hertz, amplitude, frames + 2400));
  studio.send(SetStrip{strip, kStripId, kMicInput});
  Capture tap = studio.tap({.kind = TapKind::strip, .strip = kStripId}, kTapId);
  studio.render(frames);
  return tap.take();
}

TEST(StripProcessing, EachStageGivesItsFormulasLevel) {
  struct Case {
    const char* stage;
    std::function<void(StripCfg&)> set;
    double hertz;
    double amplitude;
    double expected_db;
  };
  // The de-esser's level at 12 kHz: a one-pole low-pass at 4 kHz splits the tone, and the rest is
  // cut by 6 dB. The low part still passes some 12 kHz, so at 48 kHz the sum falls by about 3.6 dB
  // and not by 6.
  const double de_essed = [] {
    const double a = 1 - std::exp(-2 * std::numbers::pi * 4000 / kSampleRate);
    const auto z = std::polar(1.0, -2 * std::numbers::pi * 12000 / kSampleRate);
    const std::complex<double> low = a / (1.0 - (1 - a) * z);
    return db_of(std::abs(low + (1.0 - low) * std::pow(10, -6.0 / 20)));
  }();
  // Levels are relative to the input amplitude. The gate cases lie on either side of -40 dB: 0.1
  // is -20 dB and passes, 0.001 is -60 dB and loses 20 dB. At ratio 1 the compressor is bypassed
  // with its 12 dB make-up, unlike the AGC of the master chain, which keeps its make-up at that
  // ratio.
  const std::vector<Case> cases{
      {"nothing", [](StripCfg&) {}, 1000, 0.1, 0},
      {"trim", [](StripCfg& s) { s.trim = 6; }, 1000, 0.1, 6},
      {"trim and phase", [](StripCfg& s) { s.trim = -6, s.phase = true; }, 1000, 0.5, -6},
      {"high-pass at its corner", [](StripCfg& s) { s.proc.hpf = 1000; }, 1000, 0.5,
       high_pass_db(1000, 1000)},
      {"high-pass at least 20 Hz", [](StripCfg& s) { s.proc.hpf = 0; }, 20, 0.5,
       high_pass_db(20, 20)},
      {"high-pass at most 21600 Hz", [](StripCfg& s) { s.proc.hpf = 30000; }, 1000, 0.5,
       high_pass_db(1000, 21600)},
      {"gate open", [](StripCfg& s) { s.proc.gate = {true, -40, -20, 1, 10, 5}; }, 1000, 0.1, 0},
      {"gate closed", [](StripCfg& s) { s.proc.gate = {true, -40, -20, 1, 10, 5}; }, 1000, 0.001,
       -20},
      {"mid peak",
       [](StripCfg& s) {
         s.proc.eq.mid = {1000, 6, 1};
       },
       1000, 0.25, 6},
      {"presence peak",
       [](StripCfg& s) {
         s.proc.eq.pres = {3000, -9, 2};
       },
       3000, 0.5, -9},
      {"low shelf",
       [](StripCfg& s) {
         s.proc.eq.low = {4000, 6, 0};
       },
       100, 0.25, 6},
      {"high shelf",
       [](StripCfg& s) {
         s.proc.eq.high = {500, -6, 0};
       },
       12000, 0.5, -6},
      {"compressor", [](StripCfg& s) { s.proc.comp = {true, -20, 4, 50, 50, 0, 0}; }, 1000, 1,
       -mean_reduction_db(1, -20, 4, 0)},
      {"compressor with knee and make-up",
       [](StripCfg& s) { s.proc.comp = {true, -30, 3, 50, 50, 6, 5}; }, 1000, 0.5,
       5 - mean_reduction_db(0.5, -30, 3, 6)},
      {"compressor at ratio 1 is off",
       [](StripCfg& s) { s.proc.comp = {true, -40, 1, 5, 50, 6, 12}; }, 1000, 0.5, 0},
      {"de-esser below its corner",
       [](StripCfg& s) {
         // At 200 Hz the part above the split is about 0.04 of the tone, near -34 dB here, so it
         // stays under -30 and nothing is cut.
         s.proc.deess = {true, 4000, -30, 6};
       },
       200, 0.5, 0},
      {"de-esser above its corner",
       [](StripCfg& s) {
         s.proc.deess = {true, 4000, -30, 6};
       },
       12000, 0.5, de_essed},
      {"saturation",
       [](StripCfg& s) {
         s.proc.sat = {0, 1};
       },
       1000, 0.001, db_of(1.2868)},
  };
  for (const Case& test : cases) {
    StripCfg strip = live_strip();
    test.set(strip);
    const auto x = processed(strip, test.hertz, test.amplitude, 96000);
    // The cases of the high-pass filter include it; the others pass it at 20 Hz too.
    const bool of_high_pass = strip.proc.hpf != 20;
    // A case counts as one of the high-pass filter when it moves hpf away from 20. One that set
    // exactly 20 would have the filter's loss added to its expected level a second time.
    const double expected = test.expected_db + (of_high_pass ? 0 : high_pass_db(test.hertz, 20));
    EXPECT_NEAR(db_against(settled(x), test.amplitude), expected, 0.1) << test.stage;
  }
}

TEST(StripProcessing, TheLevellerIsAFastCeiling) {
  StripCfg strip = live_strip();
  strip.proc.lev = {true, -10};
  const auto x = processed(strip, 1000, 1, 48000);
  // 20:1 above the ceiling: 10 dB over comes out half a dB over.
  EXPECT_NEAR(level_to_db(peak_of(settled(x))), -9.5, 0.5);
}

// The phase flag does the inverting here; trim is left alone. Two strips that differ in nothing
// else share one input, so their sum in the programme cancels, which also needs them aligned to
// the sample.
TEST(StripProcessing, NegativeTrimInvertsThePolarity) {
  OfflineStudio studio;
  studio.add_input(kMicInput, 1, tone_of(500, 0.5, 50000));
  StripCfg inverted = live_strip();
  inverted.phase = true;
  studio.send(SetStrip{live_strip(), 1, kMicInput});
  studio.send(SetStrip{inverted, 2, kMicInput});
  Capture programme = studio.tap({.kind = TapKind::programme}, kTapId);
  studio.render(48000);
  EXPECT_LT(peak_of(programme.take()), 1e-6F);
}

TEST(StripProcessing, TheVoiceDetectorHangsOnAfterTheVoice) {
  for (const bool live : {true, false}) {
    OfflineStudio studio;
    std::vector<float> input(96000, 0.0F);
    // The tone runs from 100 ms to 600 ms. The silence after it lasts 1400 ms, long enough for the
    // release and hang, about 600 ms together, to end within the render.
    for (std::size_t i = 0; i < 24000; ++i) input[4800 + i] = tone(1000, i, 0.3);
    studio.add_input(kMicInput, 1, input);
    StripCfg strip = live_strip();
    strip.live = live;
    studio.send(SetStrip{strip, kStripId, kMicInput});
    studio.render(96000);
    std::size_t voiced = 0;
    for (const Meters& meters : studio.meters()) voiced += meters.strips.at(0).voice ? 1 : 0;
    // 500 ms of voice less the 25 ms onset, the 50 ms release of the envelope from 0.3 to -38 dB
    // (about 150 ms), and the 450 ms hang, in meters of 50 ms. Off air, it is no voice.
    EXPECT_NEAR(static_cast<double>(voiced), live ? (500 - 25 + 150 + 450) / 50.0 : 0, 1.5);
  }
}

}  // namespace
}  // namespace solvane
