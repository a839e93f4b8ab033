/*
 * Checks levels across the mixer by rendering short runs offline and comparing what comes out with
 * arithmetic in dB. A test builds a configuration, hands it to an OfflineStudio, sends its sources
 * and captures as commands, and then renders; the commands wait in a queue until then, so sources
 * and taps start together at the first frame. Steady levels are measured over the second half,
 * when gains have finished gliding. Silence means exactly zero where a signal must have no path,
 * and merely very low where a gain glides or rounds towards zero.
 */
#include <gmock/gmock.h>

#include "offline_studio.h"

namespace solvane {
namespace {

constexpr std::size_t kSecond = 48000;

// Renders the whole run itself, so sources, settings and other taps must be sent before the call.
// It uses tap number 1 for the bed; a caller with a tap of its own takes another.
std::vector<float> bed_for(OfflineStudio& studio, std::size_t frames) {
  Capture bed = studio.tap({.kind = TapKind::bed}, 1);
  studio.render(frames);
  return bed.take();
}

/// A level of -200 dB stands for silence, which a gain gliding to 0 reaches only in the end.
void expect_level(double level_db, double expected_db, std::string_view what) {
  if (expected_db <= -200) {
    EXPECT_LT(level_db, -150) << what;
  } else {
    EXPECT_NEAR(level_db, expected_db, 0.05) << what;
  }
}

CartSamples cart_of(std::vector<float> stereo) {
  return std::make_shared<const std::vector<float>>(std::move(stereo));
}

TEST(Mixing, BusGainsSetTheBedAndTheMasterTheProgramme) {
  struct Case {
    const char* source;
    std::function<void(MixCfg&)> set;
    double bed_db;
    double programme_db;
  };
  // The source brings its own gain, -6 dB for the deck and -3 for the cart, and the bus gain adds
  // to it. The second row gives -6 - 6 = -12 in the bed and, with the master at -3, -15 in the
  // programme; the fourth gives -3 - 10 = -13 in both. Deck 2 is the pre-listen and reaches
  // neither.
  const std::vector<Case> cases{
      {"deck", [](MixCfg&) {}, -6, -6},
      {"deck", [](MixCfg& m) { m.music = -6, m.master = -3; }, -12, -15},
      {"deck", [](MixCfg& m) { m.music_mute = true; }, -200, -200},
      {"cart", [](MixCfg& m) { m.carts = -10; }, -13, -13},
      {"cart", [](MixCfg& m) { m.carts_mute = true, m.master = 6; }, -200, -200},
      {"pre-listen", [](MixCfg&) {}, -200, -200},
  };
  for (const Case& test : cases) {
    MixCfg mix = plain_mix();
    test.set(mix);
    OfflineStudio studio(plain_master(), mix);
    const auto music = both_sides(tone_of(1000, 0.5, 2 * kSecond));
    // The string_view makes this compare the text; two const char pointers would compare
    // addresses.
    if (test.source == std::string_view("deck")) studio.play(0, music, -6);
    if (test.source == std::string_view("pre-listen")) studio.play(2, music);
    if (test.source == std::string_view("cart")) studio.send(PlayCart{cart_of(music), 9, -3});
    Capture programme = studio.tap({.kind = TapKind::programme}, 2);
    const auto bed = bed_for(studio, 2 * kSecond);
    expect_level(db_against(settled(bed), 0.5), test.bed_db, test.source);
    const auto sent = programme.take();
    expect_level(db_against(settled(sent), 0.5), test.programme_db, test.source);
  }
}

TEST(Mixing, TalkOverDucksTheMusicAtItsAttackButNotTheCarts) {
  MixCfg mix = plain_mix();
  mix.duck.depth = -14;
  mix.duck.attack = 0.15F;
  for (const bool cart : {false, true}) {
    OfflineStudio studio(plain_master(), mix);
    const auto music = both_sides(tone_of(1000, 0.5, 2 * kSecond));
    if (cart) {
      studio.send(PlayCart{cart_of(music), 1});
    } else {
      studio.play(0, music);
    }
    studio.send(SetTalkover{true});
    const auto bed = bed_for(studio, 2 * kSecond);
    EXPECT_NEAR(db_against(settled(bed), 0.5), cart ? 0 : -14, 0.05);
    const auto meters = studio.meters();
    // Three time constants in the attack time: 95 % of the way after 150 ms.
    EXPECT_NEAR(meters.at(2).duck, db_of(0.2 + 0.8 * std::exp(-3.0)), 0.05);
    EXPECT_NEAR(meters.back().duck, -14, 0.01);
  }
}

TEST(Mixing, AnOpenMicrophoneDucksInMicMode) {
  for (const bool live : {false, true}) {
    MixCfg mix = plain_mix();
    mix.duck.mode = "mic";
    OfflineStudio studio(plain_master(), mix);
    studio.play(0, both_sides(tone_of(1000, 0.5, 2 * kSecond)));
    StripCfg mic = live_strip();
    mic.live = live;
    // No input is added in this test, so the strip has no sound and the duck follows its live
    // switch alone. The depth of -14 dB is the default of MixCfg.
    studio.send(SetStrip{mic, 1, kNoEngineId});
    const auto bed = bed_for(studio, 2 * kSecond);
    EXPECT_NEAR(db_against(settled(bed), 0.5), live ? -14 : 0, 0.05);
  }
}

TEST(Mixing, OnlyAMicrophoneInTheRoomDimsTheMonitors) {
  struct Case {
    const char* input;
    bool live;
    double speakers_db;
    double main_db;
  };
  MixCfg mix = plain_mix();
  mix.monitor.main_role = "monitor";
  mix.monitor.level = -6;
  mix.monitor.speaker_level = -3;
  mix.monitor.dim_db = -20;
  mix.monitor.dim_main_on_mic = true;
  // The dim level replaces the monitor level instead of adding to it: with -6 on the main output
  // and -3 on the speakers, both go to -20, not to -26 and -23. The third row is live as well, yet
  // leaves both alone, so the input's name decides.
  for (const auto [input, live, speakers_db, main_db] :
       {Case{"", false, -3, -6}, Case{"Desk mic", true, -20, -20}, Case{"mic:2", true, -3, -6}}) {
    OfflineStudio studio(plain_master(), mix);
    studio.play(0, both_sides(tone_of(1000, 0.5, 2 * kSecond)));
    StripCfg mic = live_strip();
    mic.input = input;
    mic.live = live;
    studio.send(SetStrip{mic, 1, kNoEngineId});
    Capture speakers = studio.aux_output(AuxOutput::speakers);
    // The reading end is a temporary and is gone after this statement, so the cue goes to a ring
    // of 16 samples that nobody empties; the levels of the other outputs must not suffer from it.
    studio.send(SetAuxOutput{AuxOutput::cue, ring_buffer_new(16).producer});
    const auto main = studio.render(2 * kSecond);
    const auto heard = speakers.take();
    EXPECT_NEAR(db_against(settled(heard), 0.5), speakers_db, 0.05) << input;
    EXPECT_NEAR(db_against(settled(main), 0.5), main_db, 0.05) << input;
  }
}

TEST(Mixing, TheHeadphonesSplitPreListenFromTheProgramme) {
  MixCfg mix = plain_mix();
  mix.monitor.cue_level = -6;
  mix.monitor.cue_program_db = -12;
  for (const bool split : {true, false}) {
    mix.monitor.cue_split = split;
    OfflineStudio studio(plain_master(), mix);
    const auto prelisten = tone_of(500, 0.5, 2 * kSecond);
    studio.play(2, both_sides(prelisten));
    studio.play(0, both_sides(tone_of(1000, 0.5, 2 * kSecond)));
    Capture cue_output = studio.aux_output(AuxOutput::cue);
    studio.render(2 * kSecond);
    const auto cue = cue_output.take();
    const float cue_gain = db_to_gain(-6);
    if (split) {
      // The 500 Hz tone repeats every 96 frames. A step of 997 shares no factor with 96, so the 97
      // checks meet every phase of it. Exact equality also shows that the pre-listen reaches the
      // cue without the master chain's delay.
      for (std::size_t i = 0; i < prelisten.size(); i += 997) {
        ASSERT_EQ(cue[2 * i], prelisten[i] * cue_gain) << "the left ear is pre-listen alone";
      }
      EXPECT_NEAR(db_against(settled(cue), 0.5, 2, 1), 0, 0.05) << "the programme at full level";
    } else {
      // Tones of 500 and 1000 Hz add by power: 0.251 + 0.063 = 0.314, or about -5 dB on each side.
      const double both = 10 * std::log10(std::pow(cue_gain, 2) + std::pow(db_to_gain(-12), 2));
      EXPECT_NEAR(db_against(settled(cue), 0.5, 2, 0), both, 0.05);
      EXPECT_NEAR(db_against(settled(cue), 0.5, 2, 1), both, 0.05);
    }
  }
}

TEST(Mixing, WithoutHeadphonesTheMainMonitorCarriesPreListen) {
  struct Case {
    const char* role;
    bool cue_pair;
    double main_db;
  };
  // Two different tones of equal level have twice the power, which is 3 dB more. That is the first
  // row, where the main monitor carries both; a cue pair or the program role leaves the programme
  // alone at 0 dB.
  for (const auto [role, cue_pair, main_db] :
       {Case{"monitor", false, 10 * std::log10(2.0)}, Case{"monitor", true, 0},
        Case{"program", false, 0}}) {
    MixCfg mix = plain_mix();
    mix.monitor.main_role = role;
    OfflineStudio studio(plain_master(), mix);
    studio.play(2, both_sides(tone_of(500, 0.5, 2 * kSecond)));
    studio.play(0, both_sides(tone_of(1000, 0.5, 2 * kSecond)));
    if (cue_pair) studio.send(SetMainRouting{.cue_pair = 5});
    const auto main = studio.render(2 * kSecond);
    EXPECT_NEAR(db_against(settled(main), 0.5), main_db, 0.05) << role << cue_pair;
  }
}

/// Four strips, each on its own input: a local microphone, a caller, talkback and the producer.
TEST(Mixing, EveryTapCarriesWhatItShould) {
  enum Strip : std::uint32_t { local = 1, caller, talkback, producer };
  const std::vector<std::string> taps{"programme",
                                      "bed",
                                      "talkback before fader",
                                      "caller return",
                                      "mix-minus of the caller with producer",
                                      "mix-minus of the microphone",
                                      "programme feed",
                                      "return feed",
                                      "mix-minus output",
                                      "cue"};
  // Whether each tap, in the order above, hears the strip.
  const std::map<Strip, std::vector<bool>> heard{
      {local, {true, false, false, true, true, false, true, true, true, true}},
      {caller, {true, false, false, false, false, true, true, false, false, true}},
      {talkback, {false, false, true, true, false, false, false, true, true, false}},
      {producer, {false, false, false, false, true, false, false, false, false, true}},
  };
  // Only one strip has a tone in each run and the others get zeros, so whatever a tap hears comes
  // from that strip.
  for (const auto& [speaking, expected] : heard) {
    OfflineStudio studio;
    for (const Strip strip : {local, caller, talkback, producer}) {
      studio.add_input(strip, 1, tone_of(1000, strip == speaking ? 0.25 : 0, 2 * kSecond + 4800));
      StripCfg cfg = live_strip(strip == caller     ? strip_role::kPhone
                                : strip == producer ? strip_role::kProducer
                                                    : strip_role::kMic);
      cfg.talkback = strip == talkback;
      // The caller's level and pan differ from the other strips', so its mix-minus has to remove
      // just what the programme received, level and side included.
      cfg.fader = strip == caller ? -6 : 0;
      cfg.pan = strip == caller ? 0.7F : 0;
      studio.send(SetStrip{cfg, strip, strip});
    }
    // The order of these pushes is the order of taps and of the columns in heard; the index i
    // joins the three, so a new tap must go into all of them at the same place.
    std::vector<Capture> captures;
    captures.push_back(studio.tap({.kind = TapKind::programme}, 1));
    captures.push_back(studio.tap({.kind = TapKind::bed}, 2));
    captures.push_back(studio.tap({.kind = TapKind::strip, .strip = talkback}, 3));
    captures.push_back(studio.tap({.kind = TapKind::caller_return}, 4));
    // The producer is heard here because of include_ifb; the microphone's mix-minus below is made
    // without it and expects nothing from that strip.
    captures.push_back(
        studio.tap({.kind = TapKind::mix_minus, .include_ifb = true, .strip = caller}, 5));
    captures.push_back(studio.tap({.kind = TapKind::mix_minus, .strip = local}, 6));
    auto programme_feed = ring_buffer_new(OfflineStudio::kCaptureSamples);
    studio.send(SetProgramFeed{std::move(programme_feed.producer)});
    captures.emplace_back(std::move(programme_feed.consumer));
    auto return_feed = ring_buffer_new(OfflineStudio::kCaptureSamples);
    studio.send(SetReturnFeed{std::move(return_feed.producer)});
    captures.emplace_back(std::move(return_feed.consumer));
    captures.push_back(studio.aux_output(AuxOutput::mix_minus));
    captures.push_back(studio.aux_output(AuxOutput::cue));
    studio.render(2 * kSecond);

    for (std::size_t i = 0; i < captures.size(); ++i) {
      const auto samples = captures[i].take();
      const double level = db_against(settled(samples), 0.25);
      if (expected[i]) {
        // The cue carries the programme 12 dB down.
        EXPECT_GT(level, -20) << taps[i] << " hears strip " << speaking;
      } else {
        // db_against returns exactly -200 for a sum of zero, so a single faint sample in the
        // second half fails this.
        EXPECT_EQ(level, -200) << taps[i] << " hears strip " << speaking;
      }
    }
  }
}

/// Each meter reads its own bus before the bus gain, over its own 50 ms, and starts again at 0;
/// only the underruns add up.
TEST(Mixing, MetersReadEachBusBeforeItsGainAndStartAgain) {
  MixCfg mix = plain_mix();
  mix.music = -20;
  mix.carts = -20;
  OfflineStudio studio(plain_master(), mix);
  // 2400 frames fill exactly the first 50 ms period, so the last music meter must be back at
  // silence.
  studio.play(0, std::vector<float>(2 * 2400, 0.5F));
  studio.send(PlayCart{cart_of(std::vector<float>(2 * kSecond, 0.25F)), 9});
  studio.add_input(1, 1, tone_of(1000, 0.5, kSecond / 5));
  StripCfg producer = live_strip(strip_role::kProducer);
  producer.fader = -6;
  studio.send(SetStrip{producer, 4, 1});
  StripCfg squeezed = live_strip();
  squeezed.proc.comp = {true, -20, 4, 0.05F, 5, 0, 0};
  studio.send(SetStrip{squeezed, 5, 1});
  // Both inputs run dry, the first after 0.2 s.
  studio.add_input(2, 1, std::vector<float>(4800, 0.1F));
  // This makes ten periods of 50 ms. By the end input 1, with 0.2 s of sound, and input 2, with
  // 0.1 s, have both run out, and each counts once although no strip reads input 2.
  studio.render(kSecond / 2);

  const std::vector<Meters> meters = studio.meters();
  ASSERT_EQ(meters.size(), 10U);
  const Meters& first = meters.front();
  EXPECT_NEAR(first.music, db_of(0.5), 0.001);
  EXPECT_NEAR(first.carts, db_of(0.25), 0.001);
  // The producer's tone after its fader, which starts from 0 dB and has settled by the second.
  const Meters& second = meters[1];
  EXPECT_NEAR(second.ifb, db_of(0.5) - 6, 0.1);
  ASSERT_EQ(second.strips.size(), 2U);
  EXPECT_EQ(second.strips[0].idx, 4U);
  EXPECT_NEAR(second.strips[0].pk, db_of(0.5) - 6, 0.1);
  EXPECT_EQ(second.strips[0].gr, 0);
  EXPECT_EQ(second.strips[1].idx, 5U);
  // At the crest, 14 dB over a threshold of 4:1 wants 10.5 dB.
  EXPECT_NEAR(second.strips[1].gr, 10.5, 0.3);
  ASSERT_EQ(first.carts_playing.size(), 1U);
  EXPECT_EQ(first.carts_playing[0].id, 9U);
  EXPECT_FLOAT_EQ(first.carts_playing[0].position_seconds, 0.05F);
  EXPECT_FLOAT_EQ(first.carts_playing[0].length_seconds, 1);
  EXPECT_EQ(first.clock, "internal");
  EXPECT_EQ(first.underruns, 0U);

  const Meters& last = meters.back();
  EXPECT_EQ(last.music, kSilenceDb) << "the deck played for 50 ms only";
  EXPECT_NEAR(last.carts, db_of(0.25), 0.001);
  EXPECT_FLOAT_EQ(last.carts_playing.at(0).position_seconds, 0.5F);
  EXPECT_LT(last.strips.at(1).gr, 0.01) << "the tone ended long ago";
  EXPECT_EQ(last.ifb, kSilenceDb);
  // Each input that ran dry, once.
  EXPECT_EQ(last.underruns, 2U);
}

/// Constant-power panning lifted by 3 dB: the centre keeps the level, a hard pan puts it 3 dB up on
/// one side. Whatever the fader and pan, the strip's own mix-minus hears nothing of it.
TEST(Mixing, PanSharesAStripBetweenTheSidesAndItsMixMinusLosesAllOfIt) {
  struct Case {
    float pan;
    float fader;
    double left_db;
    double right_db;
  };
  const double hard = db_of(1.4142);
  // The pan maps to an angle of (pan + 1) / 2 quarter turns. For 0.5 this is 67.5 degrees: left
  // 0.383 * 1.4142 = 0.541, or -5.3 dB, right 0.924 * 1.4142 = 1.307, or 2.3 dB, and the fader
  // takes 7 off both. A pan of -5 is expected to act as -1.
  const std::vector<Case> cases{
      {-1, 0, hard, -200},
      {0, 0, db_of(std::cos(std::numbers::pi / 4) * 1.4142),
       db_of(std::sin(std::numbers::pi / 4) * 1.4142)},
      {0.5F, -7, -7 + db_of(std::cos(0.75 * std::numbers::pi / 2) * 1.4142),
       -7 + db_of(std::sin(0.75 * std::numbers::pi / 2) * 1.4142)},
      {1, 3, -200, 3 + hard},
      {-5, 0, hard, -200},
  };
  for (const Case& test : cases) {
    OfflineStudio studio;
    studio.add_input(1, 1, tone_of(1000, 0.25, kSecond + 4800));
    StripCfg cfg = live_strip();
    cfg.pan = test.pan;
    cfg.fader = test.fader;
    studio.send(SetStrip{cfg, 7, 1});
    Capture programme = studio.tap({.kind = TapKind::programme}, 1);
    Capture own_mix_minus = studio.tap({.kind = TapKind::mix_minus, .strip = 7}, 2);
    studio.render(kSecond);
    const auto sent = programme.take();
    // Through the crossover's phase shift, so judged by level and not sample by sample.
    const double left = db_against(settled(sent), 0.25, 2, 0);
    const double right = db_against(settled(sent), 0.25, 2, 1);
    // The cosine of a quarter turn in single precision is 4e-8, not 0.
    for (const auto& [level, expected] : {std::pair{left, test.left_db}, {right, test.right_db}}) {
      if (expected <= -200) {
        // Looser than the -150 of expect_level: 4e-8 times the lift of 1.4142 and a fader of 3 dB
        // is about -142 dB.
        EXPECT_LT(level, -130) << "pan " << test.pan;
      } else {
        EXPECT_NEAR(level, expected, 0.05) << "pan " << test.pan;
      }
    }
    const auto heard = own_mix_minus.take();
    // peak_of gives 0 for no samples too, so an empty capture would pass the next check. That
    // check covers the whole run, including the start, where gains may still move.
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(peak_of(std::span(heard)), 0) << "pan " << test.pan;
  }
}

/// Through the whole default master chain, whose make-up would lift the faintest leak: whatever a
/// talkback or producer strip is set to, not one sample of it goes on air, and the same strip as a
/// plain microphone does.
TEST(Mixing, TalkbackAndProducerNeverReachTheProgramme) {
  struct Case {
    const char* strip;
    std::string_view role;
    bool talkback;
    bool on_air;
  };
  // The last row is the control: with the same settings a plain microphone must come through,
  // which shows that the other rows are not silent for want of a signal.
  const std::vector<Case> cases{
      {"talkback microphone", strip_role::kMic, true, false},
      {"talkback line", "line", true, false},
      {"producer", strip_role::kProducer, false, false},
      {"producer with talkback", strip_role::kProducer, true, false},
      {"microphone", strip_role::kMic, false, true},
  };
  for (const Case& test : cases) {
    MixCfg mix;
    mix.monitor.main_role = kMainRoleProgram;
    OfflineStudio studio(MasterCfg{}, mix);
    studio.add_input(1, 1, tone_of(1000, 0.5, kSecond / 2 + 4800));
    StripCfg cfg = live_strip(test.role);
    cfg.talkback = test.talkback;
    cfg.pfl = true;
    cfg.vox = true;
    cfg.fader = 10;
    studio.send(SetStrip{cfg, 1, 1});
    Capture programme = studio.tap({.kind = TapKind::programme}, 1);
    Capture bed = studio.tap({.kind = TapKind::bed}, 2);
    auto feed = ring_buffer_new(OfflineStudio::kCaptureSamples);
    studio.send(SetProgramFeed{std::move(feed.producer)});
    Capture programme_feed(std::move(feed.consumer));
    Capture speakers = studio.aux_output(AuxOutput::speakers);
    const std::vector<float> main = studio.render(kSecond / 2);

    const std::vector<std::pair<const char*, std::vector<float>>> outputs{
        {"programme tap", programme.take()},
        {"bed tap", bed.take()},
        {"programme feed", programme_feed.take()},
        {"speakers", speakers.take()},
        {"main output carrying the programme", main}};
    for (const auto& [output, samples] : outputs) {
      ASSERT_FALSE(samples.empty()) << output;
      const float peak = peak_of(std::span(samples));
      // The bed carries no strips, so it stays silent even for the microphone that is on air.
      if (test.on_air && output != std::string_view("bed tap")) {
        EXPECT_GT(peak, 0.1F) << test.strip << " in the " << output;
      } else {
        EXPECT_EQ(peak, 0) << test.strip << " in the " << output;
      }
    }
  }
}

}  // namespace
}  // namespace solvane
