// What a sample or a setting that is not finite, or too large to stay finite, does to the studio:
// it may cost the frame, never the programme after it.

#include <gmock/gmock.h>

#include <limits>

#include "offline_studio.h"

namespace solvane {
namespace {

constexpr std::size_t kSecond = 48000;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint32_t kInput = 3;
constexpr std::uint32_t kStrip = 4;

bool all_finite(std::span<const float> samples) {
  return std::ranges::all_of(samples, [](float x) { return std::isfinite(x); });
}

bool meters_finite(const Meters& meters) {
  const std::vector<float> values{meters.pk[0], meters.pk[1],    meters.m,   meters.s,
                                  meters.agc,   meters.bands[0], meters.lim, meters.music,
                                  meters.carts, meters.duck,     meters.ifb};
  return all_finite(values) && std::ranges::all_of(meters.strips, [](const StripMeter& strip) {
           return std::isfinite(strip.pk) && std::isfinite(strip.gr);
         });
}

/// A tone with poison in its first half.
std::vector<float> poisoned_tone(std::size_t frames) {
  auto samples = tone_of(1000, 0.5, frames);
  // The last index needs more than 20000 frames. 1000 and 1001 are neighbours, so one bad sample
  // is also followed directly by another.
  for (const std::size_t at : {1000, 1001, 5000, 20000}) samples[at] = kInfinity;
  samples[7000] = -kInfinity;
  samples[9000] = kNan;
  return samples;
}

TEST(BadValues, APoisonedSampleCostsOnlyItsFrame) {
  for (const char* source : {"deck", "cart", "input"}) {
    // The whole default chain, so that every stage meets the poison.
    OfflineStudio studio(MasterCfg{}, plain_mix());
    const auto poisoned = both_sides(poisoned_tone(3 * kSecond));
    // source is a char pointer, so it is compared through a string_view; comparing two pointers
    // would compare addresses, not text.
    if (source == std::string_view("deck")) studio.play(0, poisoned);
    if (source == std::string_view("cart")) {
      studio.send(PlayCart{std::make_shared<const std::vector<float>>(poisoned), 1});
    }
    if (source == std::string_view("input")) {
      studio.add_input(kInput, 2, poisoned);
      StripCfg strip = live_strip();
      strip.proc = VoiceProc{};
      strip.proc.gate.on = strip.proc.deess.on = strip.proc.lev.on = true;
      strip.proc.sat.mix = 0.5F;
      studio.send(SetStrip{strip, kStrip, kInput});
    }
    Capture programme = studio.tap({.kind = TapKind::programme}, 1);
    // Tapped for each source, though strip 4 exists only when the source is the input; without it
    // the tap must still give finite samples.
    Capture strip = studio.tap({.kind = TapKind::strip, .strip = kStrip}, 2);
    const auto main = studio.render(3 * kSecond);
    const auto sent = programme.take();
    EXPECT_TRUE(all_finite(main)) << source;
    EXPECT_TRUE(all_finite(strip.take())) << source;
    // The full chain changes the level, so the bound is loose: 12 dB below 0.5 is about 0.125. It
    // fails when the programme falls silent after the poison, which finite samples alone would not
    // show.
    EXPECT_GT(db_against(settled(sent), 0.5), -12) << source << ": the programme goes on";
    for (const Meters& meters : studio.meters()) ASSERT_TRUE(meters_finite(meters)) << source;
  }
}

/// Every stage of the strip in the path, none of them acting on a tone of 0.25.
StripCfg transparent_strip() {
  StripCfg strip = live_strip();
  // The stages are switched on rather than left out, so that a bad value still held inside one of
  // them from the settings before would be heard.
  strip.proc.gate = {true, -80, -20, 1, 100, 100};
  strip.proc.deess = {true, 6500, 0, 6};
  strip.proc.lev = {true, 0};
  return strip;
}

TEST(BadValues, SettingsBeyondRangeLeaveTheProgrammeRunning) {
  struct Case {
    const char* what;
    // Each case spoils one of the three configurations and leaves the other two as they were, so a
    // failure points at one group of settings.
    std::function<void(MixCfg&, MasterCfg&, StripCfg&)> set;
  };
  // Most of the cases lean on 800 as decibels: that is a factor of 10^(800/20) = 10^40, while a
  // float ends near 3.4 * 10^38, so such a gain becomes infinite when it is held as a float.
  const std::vector<Case> cases{
      {"master gain", [](MixCfg& m, MasterCfg&, StripCfg&) { m.master = 800; }},
      {"music gain", [](MixCfg& m, MasterCfg&, StripCfg&) { m.music = 800; }},
      {"duck depth", [](MixCfg& m, MasterCfg&, StripCfg&) { m.duck.depth = 800; }},
      {"monitor levels",
       [](MixCfg& m, MasterCfg&, StripCfg&) {
         m.monitor = {800, 800, true, true, 800, "monitor", 800, false, 800};
       }},
      {"AGC make-up", [](MixCfg&, MasterCfg& p, StripCfg&) { p.agc.makeup = 800; }},
      {"band gain", [](MixCfg&, MasterCfg& p, StripCfg&) { p.bands[1].gain = 800; }},
      {"limiter drive", [](MixCfg&, MasterCfg& p, StripCfg&) { p.limiter.drive = 800; }},
      {"clipper drive",
       [](MixCfg&, MasterCfg& p, StripCfg&) {
         p.clip = {800, 1};
       }},
      {"shelf gain",
       [](MixCfg&, MasterCfg& p, StripCfg&) {
         p.eq.air = {-5, 800, 0};
       }},
      {"strip fader and trim",
       [](MixCfg&, MasterCfg&, StripCfg& s) { s.fader = 800, s.trim = 800; }},
      {"negative de-esser frequency",
       [](MixCfg&, MasterCfg&, StripCfg& s) {
         s.proc.deess = {true, -20000, -60, 800};
       }},
      {"compressor make-up",
       [](MixCfg&, MasterCfg&, StripCfg& s) { s.proc.comp = {true, -800, 800, 0, 0, 800, 800}; }},
      {"gate",
       [](MixCfg&, MasterCfg&, StripCfg& s) { s.proc.gate = {true, 800, 800, -5, -5, 1e30F}; }},
  };
  for (const Case& test : cases) {
    MixCfg mix = plain_mix();
    // With the ducking tied to the microphone, the live strip below sets it off, so that the case
    // of the duck depth has something to act on.
    mix.duck.mode = "mic";
    MasterCfg master;
    StripCfg strip = live_strip();
    OfflineStudio studio(master, mix);
    // Three seconds are rendered in each case, so the four seconds of tone do not run out before
    // the last measurement.
    studio.play(0, both_sides(tone_of(1000, 0.25, 4 * kSecond)));
    studio.add_input(kInput, 1, tone_of(500, 0.25, 4 * kSecond));
    Capture programme = studio.tap({.kind = TapKind::programme}, 1);
    Capture cue = studio.aux_output(AuxOutput::cue);
    Capture speakers = studio.aux_output(AuxOutput::speakers);

    // Runs after the studio was built with sensible settings, so the bad ones arrive as changes to
    // a running studio.
    test.set(mix, master, strip);
    studio.send(SetMix{mix});
    studio.send(SetMaster{master});
    studio.send(SetStrip{strip, kStrip, kInput});
    const auto during = studio.render(kSecond);
    EXPECT_TRUE(all_finite(during)) << test.what;
    EXPECT_TRUE(all_finite(programme.take())) << test.what;
    EXPECT_TRUE(all_finite(cue.take())) << test.what;
    EXPECT_TRUE(all_finite(speakers.take())) << test.what;

    // Sensible settings again: the programme is back at once, nothing is stuck.
    studio.send(SetMix{plain_mix()});
    studio.send(SetMaster{plain_master()});
    studio.send(SetStrip{transparent_strip(), kStrip, kInput});
    studio.render(kSecond);
    // The second after the repair is thrown away, as it holds the change from the bad settings to
    // the good ones.
    programme.take();
    // Two tones of different frequency add in power. Twice the power of one is 10 * log10(2),
    // about 3.01 dB above a single tone of 0.25, so a missing deck or strip would read about 3 dB
    // too low.
    studio.render(kSecond);
    // The deck's tone and the strip's, each at 0.25.
    EXPECT_NEAR(db_against(programme.take(), 0.25), 10 * std::log10(2.0), 0.1) << test.what;
    for (const Meters& meters : studio.meters()) ASSERT_TRUE(meters_finite(meters)) << test.what;
  }
}

TEST(BadValues, ACeilingOfMinus90dBIsSilence) {
  MasterCfg master = plain_master();
  // As a plain factor -90 dB is about 0.00003, which would leave a small tone; the peak of exactly
  // 0 below asks for real silence.
  master.limiter = {true, 0, -90, 120};
  OfflineStudio studio(master);
  studio.play(0, both_sides(tone_of(1000, 0.5, kSecond)));
  EXPECT_EQ(peak_of(studio.render(kSecond)), 0.0F);
}

}  // namespace
}  // namespace solvane
