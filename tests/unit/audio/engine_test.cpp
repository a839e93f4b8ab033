/*
 * Sends commands to an engine inside an OfflineStudio, renders a chosen number of frames and
 * checks the samples, deck states, events and ring buffers that result. Time is counted in
 * rendered frames, 48000 to the second, so a test can stop just before or just after a fade ends.
 * Commands take effect when the next block is rendered, which is why the checks follow a render.
 * Each test, and nearly each table case, builds its own studio, so no level or deck state carries
 * over.
 */
#include "audio/engine.h"

#include <gmock/gmock.h>

#include <limits>

#include "offline_studio.h"

namespace solvane {
namespace {

constexpr std::size_t kSecond = 48000;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

/// Stereo frames of a constant level on each side.
std::vector<float> steady(float left, float right, std::size_t frames) {
  std::vector<float> stereo;
  // Samples are interleaved, left then right, so the vector holds twice as many values as frames.
  for (std::size_t i = 0; i < frames; ++i) stereo.insert(stereo.end(), {left, right});
  return stereo;
}

CartSamples cart_of_length(std::size_t frames) {
  return std::make_shared<const std::vector<float>>(steady(0.1F, 0.1F, frames));
}

std::vector<std::size_t> finished_decks(OfflineStudio& studio) {
  std::vector<std::size_t> decks;
  for (const EngineEvent& event : studio.events()) {
    if (const auto* finished = std::get_if<DeckFinished>(&event)) decks.push_back(finished->deck);
  }
  return decks;
}

TEST(EngineRender, PutsEachFeedOnItsChannelPair) {
  struct Case {
    std::size_t channels;
    SetMainRouting routing;
    std::vector<float> frame;
  };
  // The programme is (0.5, 0.25); the speakers play it 6 dB down and the headphones 12 dB down.
  const float speakers = db_to_gain(-6);
  const float cue = db_to_gain(-12);
  // Pair p starts at channel 2p. One channel gets the mean, (0.5 + 0.25) / 2 = 0.375. A main pair
  // the card does not have falls back to the first pair, a speaker pair equal to the main pair is
  // dropped in its favour, and a cue pair that fits only in part, as pair 1 does on 3 channels,
  // stays silent.
  const std::vector<Case> cases{
      {1, {}, {0.375F}},
      {2, {.main_pair = 1, .speakers_pair = 0}, {0.5F, 0.25F}},
      {4, {.main_pair = 3}, {0.5F, 0.25F, 0, 0}},
      {4, {.main_pair = 1, .speakers_pair = 1}, {0, 0, 0.5F, 0.25F}},
      {4, {.speakers_pair = 1}, {0.5F, 0.25F, 0.5F * speakers, 0.25F * speakers}},
      {6,
       {.speakers_pair = 2, .cue_pair = 1},
       {0.5F, 0.25F, 0.5F * cue, 0.25F * cue, 0.5F * speakers, 0.25F * speakers}},
      {3, {.cue_pair = 1}, {0.5F, 0.25F, 0}},
  };
  MixCfg mix = plain_mix();
  mix.monitor.speaker_level = -6;
  mix.monitor.cue_program_db = -12;
  for (const auto& [channels, routing, frame] : cases) {
    OfflineStudio studio(plain_master(), mix);
    studio.play(0, steady(0.5F, 0.25F, 2 * kSecond));
    studio.send(routing);
    const auto out = studio.render(kSecond, channels);
    // Compares just the last frame of a full second, so that a level still moving at the start
    // does not count.
    const auto last = std::span(out).last(channels);
    for (std::size_t c = 0; c < channels; ++c) {
      EXPECT_NEAR(last[c], frame[c], 1e-4) << channels << " channels, channel " << c;
    }
  }
}

TEST(EngineRender, ABlockOfNoFramesStillAppliesTheCommands) {
  OfflineStudio studio;
  const auto status = studio.play(0, steady(0.5F, 0.5F, 100));
  studio.render_into({}, 2);
  EXPECT_EQ(status->state, DeckState::playing);
  EXPECT_EQ(status->frames_played, 0U);
}

TEST(EngineRender, APartialLastFrameIsWrittenAsFarAsItGoes) {
  OfflineStudio studio;
  studio.play(0, steady(0.5F, 0.25F, 2 * kSecond));
  studio.render(kSecond);
  // Five samples at two channels are two whole frames and one sample over. The fill value of 9
  // would show up in any sample left unwritten.
  std::vector<float> out(5, 9.0F);
  studio.render_into(out, 2);
  // A single sample left takes the main output in mono.
  EXPECT_THAT(out,
              testing::Pointwise(testing::FloatNear(1e-4F), {0.5F, 0.25F, 0.5F, 0.25F, 0.375F}));
}

// 5 ms at 48000 frames a second.
constexpr std::size_t kBlock = 240;

TEST(Decks, AStoppingFadeEndsInStoppedWithoutFinishing) {
  struct Case {
    const char* name;
    std::function<void(OfflineStudio&)> before;
    std::size_t stopped_after;
  };
  const std::vector<Case> cases{
      {"from full level", [](OfflineStudio&) {}, kSecond},
      // A fade to 0 that has already reached 0 has nothing left to do, and stops at once.
      {"already silent",
       [](OfflineStudio& studio) {
         studio.send(Fade{0, 0, 0.05F});
         studio.render(kSecond / 10);
       },
       0},
  };
  for (const Case& test : cases) {
    OfflineStudio studio;
    const auto status = studio.play(0, steady(0.5F, 0.5F, 3 * kSecond));
    test.before(studio);
    // Fades deck 0 to level 0 in one second; the last argument makes the deck stop at the end of
    // the fade.
    studio.send(Fade{0, 0, 1, true});
    studio.render(kBlock);
    if (test.stopped_after > 0) {
      EXPECT_EQ(status->state, DeckState::stopping) << test.name;
      // With the block before, this makes 47760 of the fade's 48000 frames, so the deck is still
      // stopping. The 480 frames after it carry it past the end.
      studio.render(test.stopped_after - 2 * kBlock);
      EXPECT_EQ(status->state, DeckState::stopping) << test.name;
      studio.render(2 * kBlock);
    }
    EXPECT_EQ(status->state, DeckState::stopped) << test.name;
    EXPECT_THAT(finished_decks(studio), testing::IsEmpty()) << test.name;
  }
}

std::vector<float> bed_after(OfflineStudio& studio, std::size_t frames) {
  // The tap is set before rendering, so the result holds just the frames rendered here, as left
  // and right in turn.
  Capture bed = studio.tap({.kind = TapKind::bed}, 1);
  studio.render(frames);
  return bed.take();
}

TEST(Decks, FadeInFollowsTheSquareOfTime) {
  OfflineStudio studio;
  studio.play(0, steady(0.5F, 0.5F, 3 * kSecond), 0, 2);
  const auto bed = bed_after(studio, 3 * kSecond);
  for (const double t : {0.5, 1.0, 1.5}) {
    const auto frame = static_cast<std::size_t>(t * kSecond);
    // The gain is the square of the elapsed share of the 2 s fade: after 0.5 s it is 0.25 squared,
    // which gives 0.5 * 0.0625 = 0.03125, and after 1 s the sample is 0.125. Doubling the frame
    // picks the left side.
    EXPECT_NEAR(bed[2 * frame], 0.5 * (t / 2) * (t / 2), 1e-4) << t;
  }
  EXPECT_EQ(bed.back(), 0.5F);
}

TEST(Decks, PlayWithoutFadeInAfterAFadeOutIsAtFullLevel) {
  OfflineStudio studio;
  studio.play(0, steady(0.5F, 0.5F, 2 * kSecond));
  studio.send(Fade{0, 0, 0.1F});
  EXPECT_EQ(bed_after(studio, kSecond / 2).back(), 0.0F);
  // The deck still runs, but silently, with its fade level at 0. Play has to set that level back
  // to full, or the deck would stay unheard.
  studio.send(Play{0});
  EXPECT_EQ(bed_after(studio, kSecond / 2).back(), 0.5F);
}

TEST(Decks, AFadeInOfNoFiniteLengthStartsAtFullLevel) {
  // Neither value can be used as a length to divide by: infinity would hold the gain at 0 and NaN
  // would spread into the samples. Both count as no fade.
  for (const float fade_in : {kInfinity, kNan}) {
    OfflineStudio studio;
    studio.play(0, steady(0.5F, 0.5F, kSecond), 0, fade_in);
    EXPECT_EQ(bed_after(studio, kSecond / 4).back(), 0.5F) << fade_in;
  }
}

TEST(Decks, FinishOnlyWhenTheDecoderIsDoneAndNotWhilePaused) {
  OfflineStudio studio;
  auto [producer, consumer] = ring_buffer_new(kSecond);
  producer.push_slice(steady(0.5F, 0.5F, 1000));
  auto status = std::make_shared<DeckStatus>();
  studio.send(LoadDeck{1, std::move(consumer), status});
  studio.send(Play{1});
  studio.render(2000);
  // An empty ring is not the end of a deck: the decoder may just be late. The end takes an empty
  // ring and the done flag together, and a deck that is not paused.
  EXPECT_THAT(finished_decks(studio), testing::IsEmpty()) << "the decoder is still at work";
  EXPECT_EQ(status->frames_played, 1000U);
  studio.send(Pause{1, true});
  status->done = true;
  studio.render(2000);
  EXPECT_THAT(finished_decks(studio), testing::IsEmpty()) << "paused";
  EXPECT_EQ(status->state, DeckState::paused);
  studio.send(Pause{1, false});
  studio.render(kBlock);
  EXPECT_THAT(finished_decks(studio), testing::ElementsAre(1));
  EXPECT_EQ(status->state, DeckState::finished);
  studio.render(kSecond / 20);
  // The first render asked for 2000 frames and found 1000, and the missing 1000 are the underruns.
  // The frames rendered while paused, and those after the decoder was done, add none.
  EXPECT_EQ(studio.meters().back().underruns, 1000U);
}

TEST(Decks, ADeckThatHasEndedKeepsSayingSo) {
  struct Case {
    const char* name;
    std::function<EngineCommand()> command;
  };
  const std::vector<Case> cases{{"a stopping fade",
                                 [] {
                                   return Fade{0, 0, 1, true};
                                 }},
                                {"a pause",
                                 [] {
                                   return Pause{0, true};
                                 }},
                                {"a resume", [] {
                                   return Pause{0, false};
                                 }}};
  for (const Case& test : cases) {
    for (const bool finished : {true, false}) {
      OfflineStudio studio;
      const auto status = studio.play(0, steady(0.5F, 0.5F, 2000));
      // This fade takes 960 frames, so it stops the deck before its 2000 frames run out. Without
      // it the deck finishes by itself. The 2400 frames rendered next cover both ways of ending.
      if (!finished) studio.send(Fade{0, 0, 0.02F, true});
      studio.render(kBlock * 10);
      const DeckState ended = finished ? DeckState::finished : DeckState::stopped;
      ASSERT_EQ(status->state, ended);
      studio.send(test.command());
      studio.render(kBlock);
      EXPECT_EQ(status->state, ended) << test.name;
    }
  }
}

TEST(Carts, ReportOneEndAFrameTheLastInTheListFirst) {
  OfflineStudio studio;
  studio.send(PlayCart{cart_of_length(100), 7});
  studio.send(PlayCart{cart_of_length(100), 8});
  studio.send(PlayCart{cart_of_length(10 * kSecond), 9});
  studio.send(StopAllCarts{});
  // Carts 7 and 8 are 100 frames long and run out inside this block, well before the stopping fade
  // would end them. Cart 9 holds 10 s, so the fade alone can end it.
  studio.render(kBlock);
  std::vector<std::uint32_t> finished;
  for (const EngineEvent& event : studio.events()) {
    if (const auto* cart = std::get_if<CartFinished>(&event)) finished.push_back(cart->id);
  }
  EXPECT_THAT(finished, testing::ElementsAre(8, 7));
  studio.render(9600);
  std::size_t still = 0;
  for (const EngineEvent& event : studio.events()) {
    if (const auto* cart = std::get_if<CartFinished>(&event)) still += cart->id == 9 ? 1 : 0;
  }
  EXPECT_EQ(still, 1U) << "StopAllCarts fades out in 0.2 s";
}

/// The frame, counted from 1, at which a fade of no time ends: the shortest fades are 20 ms for a
/// deck and 10 ms for a cart.
TEST(Commands, FadesOfNoTimeTakeTheShortestFade) {
  struct Case {
    const char* what;
    bool deck;
    std::size_t ends_at;
  };
  // At 48000 frames a second, 20 ms are 960 frames and 10 ms are 480.
  for (const Case& test : {Case{"deck", true, 960}, Case{"cart", false, 480}}) {
    OfflineStudio studio(plain_master(), plain_mix(), 1);
    std::shared_ptr<DeckStatus> status;
    if (test.deck) {
      status = studio.play(0, steady(0.5F, 0.5F, kSecond));
      studio.send(Fade{0, 0, 0, true});
    } else {
      studio.send(PlayCart{cart_of_length(kSecond), 3});
      studio.send(FadeCart{3, 0});
    }
    std::size_t frames = 0;
    bool ended = false;
    // Rendering frame by frame finds the exact frame of the end. The limit of one second keeps the
    // loop from running for ever if no end comes.
    while (!ended && frames < kSecond) {
      studio.render(1);
      ++frames;
      ended = test.deck ? status->state == DeckState::stopped : !studio.events().empty();
    }
    EXPECT_EQ(frames, test.ends_at) << test.what;
  }
}

/// The reader of an input waits until its ring holds the latency, limited to 5..2000 ms, in
/// frames of the input's own rate.
TEST(Commands, AnInputWaitsForItsLatencyWithinItsLimits) {
  struct Case {
    std::uint32_t latency_ms;
    std::uint32_t rate;
    std::size_t target_frames;
  };
  for (const auto [latency_ms, rate, target_frames] :
       {Case{0, 48000, 240}, Case{25, 44100, 1102}, Case{10000, 48000, 96000}}) {
    OfflineStudio studio;
    auto [producer, consumer] = ring_buffer_new(2 * 96000);
    // One sample short of the target. The targets are 5 ms * 48 = 240 for a latency of 0, 25 ms at
    // 44100 Hz = 1102.5 cut down to 1102, and 2000 ms * 48 = 96000 for a latency of 10000.
    producer.push_slice(std::vector<float>(target_frames - 1, 0.1F));
    studio.send(AddInput{std::move(consumer), 1, 1, rate, latency_ms});
    studio.render(kBlock);
    const std::size_t waiting = producer.free_slots();
    EXPECT_EQ(waiting, 2 * 96000 - (target_frames - 1)) << latency_ms << " ms: still waiting";
    producer.push(0.1F);
    studio.render(kBlock);
    // The sample just pushed took one slot, so an idle reader would leave exactly waiting - 1
    // free. More than that means the engine has read from the ring.
    EXPECT_GT(producer.free_slots(), waiting - 1) << latency_ms << " ms: reading";
  }
}

TEST(Commands, ANewInputOrTapReplacesTheOneWithItsIdAndNoBufferRemovesIt) {
  OfflineStudio studio;
  auto first = ring_buffer_new(4800);
  auto second = ring_buffer_new(4800);
  studio.send(AddInput{std::move(first.consumer), 1, 5, kSampleRate, 25});
  studio.send(AddInput{std::move(second.consumer), 1, 5, kSampleRate, 25});
  auto tap = ring_buffer_new(4800);
  studio.send(SetTap{{}, std::move(tap.producer), 6});
  studio.render(kBlock);
  // The test keeps the other end of each ring, so peer_alive tells whether the engine still holds
  // its own. The second input has taken the place of the first, whose end was dropped.
  EXPECT_FALSE(first.producer.peer_alive());
  EXPECT_TRUE(second.producer.peer_alive());
  EXPECT_TRUE(tap.consumer.peer_alive());
  studio.send(SetTap{{}, std::nullopt, 6});
  studio.render(kBlock);
  EXPECT_FALSE(tap.consumer.peer_alive());
}

TEST(Commands, TapsAddedTogetherStartWithTheSameFrame) {
  OfflineStudio studio;
  auto programme = ring_buffer_new(4800);
  auto strip = ring_buffer_new(4800);
  std::vector<SetTap> taps;
  taps.push_back({{.kind = TapKind::programme}, std::move(programme.producer), 7});
  taps.push_back({{.kind = TapKind::strip, .strip = 3}, std::move(strip.producer), 8});
  studio.render(kBlock);
  // One command carries both taps, so they begin in the same block even though the engine is
  // already running.
  studio.send(SetTaps{std::move(taps)});
  studio.render(kBlock);
  // Both taps got 240 frames. The programme is stereo and takes two samples a frame, the strip
  // takes one.
  EXPECT_EQ(programme.consumer.filled(), 2 * kBlock);
  EXPECT_EQ(strip.consumer.filled(), kBlock);
}

/// Nobody reads the events for a while: the oldest 256 wait, the rest are lost, and the engine
/// goes on as if they had been read.
TEST(Commands, EventsBeyondTheChannelsRoomAreLost) {
  OfflineStudio studio;
  for (std::uint32_t id = 1; id <= 300; ++id) studio.send(PlayCart{cart_of_length(1), id});
  // At one reported end a frame, 300 carts need 300 frames, and the two blocks give 480.
  studio.render(2 * kBlock);
  std::vector<std::uint32_t> finished;
  for (const EngineEvent& event : studio.events()) {
    // std::get throws on another kind of event, so this also checks that nothing but cart ends was
    // queued.
    finished.push_back(std::get<CartFinished>(event).id);
  }
  ASSERT_EQ(finished.size(), EngineEvents::kCapacity);
  // The last in the list is reported first.
  EXPECT_EQ(finished.front(), 300U);
  // The 256 events kept run from id 300 down to 45, and the ends of carts 44 to 1 are lost.
  EXPECT_EQ(finished.back(), 300U - 255);
  studio.render(Meters::kPeriodFrames);
  const auto meters = studio.meters();
  ASSERT_FALSE(meters.empty());
  // The carts whose end was never reported must be gone from the engine as well: a full channel
  // may cost an event but must not keep a cart playing.
  EXPECT_THAT(meters.back().carts_playing, testing::IsEmpty());
}

}  // namespace
}  // namespace solvane
