/*
 * Checks what a press on a pad of the cart wall sends to the engine, what is then heard and what
 * is logged. A press finds the pad in the carts document and its track in the library, then plays
 * the samples from the cache, or has them decoded first and starts the cart later. Commands wait
 * in a queue until sent() returns them and passes them on to the offline engine, so a test calls
 * sent() before render(). The files hold numbered frames, which shows exactly which part of a cart
 * was heard. The set `playing` decides whether a press starts or stops a cart.
 */
#include "automation/cart_wall.h"

#include "automation_fixture.h"
#include "dsp/sample.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// At 48 kHz this is a tenth of a second. All numbers stay below 32768, so they fit in the left
// channel alone.
constexpr std::size_t kFrames = 4800;

struct CartWallTest : AutomationFixture {
  CartWallTest() { store_put(*station.store, Doc::carts, {{"banks", Json::array()}}); }

  /// Puts a pad on the wall, in a bank of its own that has empty pads before it.
  void set_pad(std::size_t bank, std::size_t pad, Json shape) {
    store_edit(*station.store, Doc::carts, [&](Json& carts) {
      Json::array_t& banks = ensure_array(carts, "banks");
      if (banks.size() <= bank)
        banks.resize(bank + 1, Json{{"name", "X"}, {"pads", Json::array()}});
      Json::array_t& pads = ensure_array(banks[bank], "pads");
      // The added pads are null, which the wall must take as empty.
      if (pads.size() <= pad) pads.resize(pad + 1);
      pads[pad] = std::move(shape);
    });
  }

  void set_jingle_pad(Json extra = Json::object()) {
    Json shape = {{"trackId", "jingle"}, {"label", "Station ID"}};
    // Keys in `extra` replace those of the default shape, so a test can give its own label as well
    // as add a mode or a gain.
    shape.update(extra);
    set_pad(1, 2, std::move(shape));
  }

  /// The pad's track, decoded into the cache.
  void cache_jingle() { ASSERT_TRUE(cart_cache_load(wall, "jingle")); }

  Result<> press() { return carts_play_pad(wall, 1, 2); }

  /// The bed of music and carts over that many frames.
  std::vector<float> render(std::size_t frames) {
    studio.render(frames);
    return bed.take();
  }

  // The wall shares this set with the test: clearing it makes the next press count as a first one.
  // It is declared before the wall, which is built with it.
  Guarded<std::set<std::uint32_t>> playing;
  CartWall wall{*station.store, library, commands_sent, playing, station.notifier, clock};
  Capture bed = studio.tap({.kind = TapKind::bed}, 1);
  Track jingle = add_track(
      "jingle", kFrames,
      {.code = "JI-0001", .kind = TrackKind::jingle, .title = "Top of hour", .artist = "Station"});
};

TEST_F(CartWallTest, ACachedPadPlaysItsFileFromMemoryAndASecondPressStopsIt) {
  set_jingle_pad();
  cache_jingle();
  ASSERT_TRUE(press());
  const auto plays = only<PlayCart>(sent());
  ASSERT_EQ(plays.size(), 1);
  // The id is 100 times the bank plus the pad, counted from 0: 100 * 1 + 2 = 102.
  EXPECT_EQ(plays[0].id, 102) << "bank 1, pad 2";
  EXPECT_FALSE(plays[0].looping);
  EXPECT_EQ(plays[0].gain_db, 0);
  EXPECT_THAT(playing.copy(), ElementsAre(102));
  // exchange reads the flag and resets it in one step.
  EXPECT_TRUE(station.changed.exchange(false));
  // Twice the length of the file is rendered, so a cart that looped or started again would give
  // more than 4800 numbers.
  EXPECT_EQ(numbers_heard(render(2 * kFrames)), counting(1, kFrames));

  const auto entries = asrun();
  ASSERT_EQ(entries.size(), 1);
  // The title is the label of the pad, not the track's own "Top of hour". Both lengths are logged
  // as 0.
  EXPECT_EQ(entries[0], (Json{{"t", clock.wall()},
                              {"title", "Station ID"},
                              {"artist", "Station"},
                              {"code", "JI-0001"},
                              {"kind", "jingle"},
                              {"category", ""},
                              {"trackId", "jingle"},
                              {"playedSec", 0.0},
                              {"durationSec", 0.0},
                              {"source", "cart"},
                              {"status", "aired"}}));

  // The file has already run out in the render above, but 102 is still in `playing`. The press
  // goes by that set, so it sends a fade and no new start.
  ASSERT_TRUE(press());
  const auto commands = sent();
  EXPECT_THAT(only<PlayCart>(commands), IsEmpty());
  const auto fades = only<FadeCart>(commands);
  ASSERT_EQ(fades.size(), 1);
  EXPECT_EQ(fades[0].id, 102);
  EXPECT_FLOAT_EQ(fades[0].seconds, 0.15F);
  EXPECT_THAT(playing.copy(), IsEmpty());
  EXPECT_EQ(asrun().size(), 1) << "a stop is not aired";
}

TEST_F(CartWallTest, TheModeDecidesWhatASecondPressDoes) {
  struct Case {
    Json mode;
    bool restarts;
    bool loops;
  };
  // Modes are matched to the letter: "Loop", a number and null all act as "oneshot".
  for (const Case& each : std::vector<Case>{{"oneshot", false, false},
                                            {"oneshot-restart", true, false},
                                            {"loop", false, true},
                                            {"Loop", false, false},
                                            {7, false, false},
                                            {nullptr, false, false}}) {
    SCOPED_TRACE(json_dump(each.mode));
    set_jingle_pad({{"mode", each.mode}});
    cache_jingle();
    ASSERT_TRUE(press());
    const auto first = only<PlayCart>(sent());
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0].looping, each.loops);
    ASSERT_TRUE(press());
    const auto second = sent();
    EXPECT_EQ(only<PlayCart>(second).size(), each.restarts ? 1 : 0);
    EXPECT_EQ(only<FadeCart>(second).size(), each.restarts ? 0 : 1);
    // A restart leaves the pad in the set, a stop takes it out.
    EXPECT_EQ(playing.lock()->contains(102), each.restarts);
    // Both the set and the engine are cleared, or the next case would begin with a cart still on.
    playing.lock()->clear();
    studio.send(StopAllCarts{});
  }
}

TEST_F(CartWallTest, ARestartPlaysFromTheBeginningAndALoopGoesRoundUntilStopped) {
  set_jingle_pad({{"mode", "oneshot-restart"}});
  cache_jingle();
  ASSERT_TRUE(press());
  sent();
  // Half the file is heard before the second press, so the expected numbers are 1 to 2400 and then
  // 1 to 4800 from the start.
  std::vector<float> heard = render(kFrames / 2);
  ASSERT_TRUE(press());
  sent();
  const std::vector<float> again = render(2 * kFrames);
  heard.insert(heard.end(), again.begin(), again.end());
  std::vector<std::int64_t> expected = counting(1, kFrames / 2);
  std::ranges::copy(counting(1, kFrames), std::back_inserter(expected));
  EXPECT_EQ(numbers_heard(heard), expected);
  EXPECT_EQ(asrun().size(), 2) << "each start is aired";

  // The mode is read from the document at the press, so the samples in the cache serve for the
  // loop too.
  set_jingle_pad({{"mode", "loop"}});
  playing.lock()->clear();
  ASSERT_TRUE(press());
  sent();
  // 12000 frames are two and a half rounds of the file, of which the first two are compared.
  const auto looped = numbers_heard(render(5 * kFrames / 2));
  ASSERT_GE(looped.size(), 2 * kFrames);
  EXPECT_EQ(std::vector(looped.begin(), looped.begin() + kFrames), counting(1, kFrames));
  EXPECT_EQ(std::vector(looped.begin() + kFrames, looped.begin() + 2 * kFrames),
            counting(1, kFrames));
}

TEST_F(CartWallTest, ThePadGainIsSentAtMostSixtyDecibelsUp) {
  struct Case {
    Json gain;
    float sent_db;
  };
  // 1e300 does not fit in a float, so the limit has to keep it from reaching the engine as
  // infinity. A gain that is no number counts as 0 dB.
  for (const Case& each : std::vector<Case>{
           {-6, -6}, {2.5, 2.5F}, {86400, 60}, {1e300, 60}, {"loud", 0}, {nullptr, 0}}) {
    SCOPED_TRACE(json_dump(each.gain));
    set_jingle_pad({{"gain", each.gain}});
    cache_jingle();
    ASSERT_TRUE(press());
    const auto plays = only<PlayCart>(sent());
    ASSERT_EQ(plays.size(), 1);
    EXPECT_FLOAT_EQ(plays[0].gain_db, each.sent_db);
    // The bed carries the cart at that gain, held within full scale, and nothing that is not a
    // number. Of a loud cart only the frames that stay below full scale tell their number.
    const std::vector<float> heard = render(2 * kFrames);
    EXPECT_TRUE(std::ranges::all_of(heard, [](float x) { return std::isfinite(x); }));
    const float gain = db_to_gain(each.sent_db);
    // At 60 dB the gain is 1000, so 32767 / 1000 leaves 32 clear frames: frame 32 reaches 0.977 of
    // full scale, frame 33 would pass it. At -6 dB the quotient is far above 4800, so the whole
    // file is compared.
    const auto clear = std::min<std::int64_t>(kFrames, std::floor(32767 / gain));
    auto numbers = numbers_heard(heard, gain);
    // A frame held at full scale is still not silent, so all 4800 are counted even where their
    // numbers are lost.
    ASSERT_EQ(numbers.size(), kFrames);
    numbers.resize(clear);
    EXPECT_EQ(numbers, counting(1, clear));
    playing.lock()->clear();
  }
}

TEST_F(CartWallTest, APadWithoutATrackIdIsEmpty) {
  // The shapes fail at different depths: no banks, banks that are no list, a bank that is null, a
  // list too short for pad 2, a trackId that is no string, and a pad with nothing but a label. All
  // give the same error.
  for (const Json& carts :
       {Json::object(), Json{{"banks", "A"}}, Json{{"banks", {nullptr}}},
        json_literal(R"({"banks": [{"pads": []}, {"pads": [1, 2]}]})"),
        json_literal(R"({"banks": [{}, {"pads": [{}, {}, {"trackId": 5}]}]})"),
        json_literal(R"({"banks": [{}, {"pads": [{}, {}, {"label": "x"}]}]})")}) {
    SCOPED_TRACE(json_dump(carts));
    store_put(*station.store, Doc::carts, carts);
    const auto pressed = press();
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), "Empty pad");
  }
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(CartWallTest, AnUncachedPadWhoseFileIsGoneFailsAtOnce) {
  // A path that exists is not enough, since a folder cannot be played.
  const fs::path folder = station.folder / "a folder";
  ASSERT_TRUE(make_folders(folder));
  struct Case {
    std::string what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases{
      {"not in the library",
       [&] {
         set_pad(1, 2, {{"trackId", "unknown"}});
       }},
      {"marked missing",
       [&] {
         Track gone = jingle;
         gone.missing = true;
         library.db.lock()->tracks.put(gone);
       }},
      {"deleted", [&] { remove_path(to_path(jingle.path)); }},
      {"a folder",
       [&] {
         Track moved = jingle;
         moved.path = to_text(folder);
         library.db.lock()->tracks.put(moved);
       }},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    // This writes the file and the track anew, which undoes what the case before arranged.
    add_track("jingle", kFrames);
    set_jingle_pad();
    each.arrange();
    const auto pressed = press();
    ASSERT_FALSE(pressed);
    EXPECT_EQ(pressed.error(), "Jingle file missing from the library");
  }
  EXPECT_THAT(sent(), IsEmpty());
  // A press that fails is not logged as aired.
  EXPECT_THAT(asrun(), IsEmpty());
}

TEST_F(CartWallTest, ACachedPadPlaysOnWhenItsFileIsGone) {
  set_jingle_pad();
  cache_jingle();
  // The file goes after it was cached, so the press can use nothing but the samples in memory.
  remove_path(to_path(jingle.path));
  ASSERT_TRUE(press());
  sent();
  EXPECT_EQ(numbers_heard(render(2 * kFrames)), counting(1, kFrames));
}

TEST_F(CartWallTest, AnUncachedPadAnswersAtOnceAndStartsOnceDecoded) {
  set_jingle_pad({{"label", ""}});
  ASSERT_TRUE(press());
  // sent() hands out a command once, so the commands of all tries are collected here. The
  // successful try has also passed the start on to the engine, and the render below can follow
  // directly.
  std::vector<Sent> commands;
  ASSERT_TRUE(eventually([&] {
    std::ranges::copy(sent(), std::back_inserter(commands));
    return !only<PlayCart>(commands).empty();
  }));
  EXPECT_EQ(numbers_heard(render(2 * kFrames)), counting(1, kFrames));
  EXPECT_TRUE(wall.cache.lock()->contains("jingle"));
  // The loader logs the cart once it has sent it to the engine.
  std::vector<Json> entries;
  ASSERT_TRUE(eventually([&] { return !(entries = asrun()).empty(); }));
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0]["title"], "") << "an empty label is the title";
}

TEST_F(CartWallTest, TheCacheIsEmptiedWhenFullAndNeverRefreshed) {
  const auto first = cart_cache_load(wall, "jingle");
  ASSERT_TRUE(first);
  ASSERT_TRUE(write_file(to_path(jingle.path), numbered_wav(10)));
  EXPECT_EQ(*cart_cache_load(wall, "jingle"), *first) << "the file changed, the cache did not";

  // The count starts at 1 because the jingle already takes one place. The loop therefore fills the
  // cache exactly to its limit without emptying it.
  for (std::size_t i = 1; i < kCartCacheTracks; ++i) {
    const std::string id = fmt::format("track{}", i);
    add_track(id, 10);
    ASSERT_TRUE(cart_cache_load(wall, id));
  }
  EXPECT_EQ(wall.cache.lock()->size(), kCartCacheTracks);
  add_track("one more", 10);
  const auto last = cart_cache_load(wall, "one more");
  ASSERT_TRUE(last);
  // Ten stereo frames are 20 samples.
  EXPECT_EQ((*last)->size(), 20);
  const auto cache = wall.cache.lock();
  // The load beyond the limit drops all earlier entries at once, not just the oldest.
  EXPECT_EQ(cache->size(), 1);
  EXPECT_TRUE(cache->contains("one more"));
}

TEST_F(CartWallTest, OnlyTheBeginningOfALongFileIsKeptAndPlays) {
  // This must be set before the first load, as a cached track is not decoded again. 0.05 s at 48
  // kHz are 2400 frames, half of the file.
  wall.longest_cart_seconds = 0.05;
  set_jingle_pad();
  const auto samples = cart_cache_load(wall, "jingle");
  ASSERT_TRUE(samples);
  EXPECT_EQ((*samples)->size(), 2 * 2400);
  ASSERT_TRUE(press());
  sent();
  EXPECT_EQ(numbers_heard(render(kFrames)), counting(1, 2400));
}

TEST_F(CartWallTest, ATrackMarkedMissingOrUndecodableIsNotCached) {
  Track gone = add_track("gone", 10);
  gone.missing = true;
  library.db.lock()->tracks.put(gone);
  Track text = add_track("text", 10);
  // add_track has written a proper WAV file, so the text must replace it afterwards. The track
  // still looks sound in the library and fails when it is decoded.
  ASSERT_TRUE(write_file(to_path(text.path), std::string("not audio at all\n")));
  for (const char* id : {"gone", "text", "unknown"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(cart_cache_load(wall, id));
  }
  EXPECT_THAT(*wall.cache.lock(), IsEmpty());
}

TEST_F(CartWallTest, APreloadDecodesEveryPadOfTheBank) {
  add_track("bed", 20);
  set_pad(0, 0, {{"trackId", "jingle"}});
  set_pad(0, 3, {{"trackId", "bed"}});
  set_pad(0, 4, {{"trackId", "unknown"}});
  set_pad(1, 0, {{"trackId", "other bank"}});
  // The empty pads 1 and 2 and the unknown track of pad 4 are passed over, which leaves two tracks
  // to cache. Bank 7 is not on the wall, and asking for it does nothing.
  carts_preload(wall, 0);
  carts_preload(wall, 7);
  // Decoding goes on after carts_preload has returned, so the test waits for the cache to fill.
  ASSERT_TRUE(eventually([&] { return wall.cache.lock()->size() == 2; }));
  EXPECT_TRUE(wall.cache.lock()->contains("bed"));
  EXPECT_THAT(sent(), IsEmpty()) << "nothing plays";
}

}  // namespace
}  // namespace solvane
