/*
 * Publishes chunks to a mount, serves listeners from views of it, and compares what their
 * in-memory connections received with what was published. Several tests pass in times counted from
 * a fixed start, so minutes of streaming go by without waiting. The fanout test instead leaves the
 * serving to the fanout and polls for the results. unweave and chunks_missed take the received
 * bytes apart again, so that titles and skipped chunks can be checked separately from the audio.
 */
#include "broadcast/listener_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "broadcast/icy.h"
#include "broadcast/listener_fanout.h"
#include "broadcast_fixtures.h"

namespace solvane {
namespace {

/// The audio of a stream with in-band titles, and the title of every block that carried one.
struct Unwoven {
  std::string audio;
  std::vector<std::string> titles;
  std::size_t blocks = 0;
};

// Reads one interval of audio, then a length byte and 16 times that many bytes of text, and so on.
// The stream may end within the audio or right after it, before the length byte; a block that is
// cut short fails the test.
Unwoven unweave(std::string_view stream) {
  Unwoven result;
  while (!stream.empty()) {
    const std::size_t take = std::min(kIcyMetaInterval, stream.size());
    result.audio += stream.substr(0, take);
    stream.remove_prefix(take);
    if (stream.empty()) break;
    const std::size_t length = 16 * static_cast<unsigned char>(stream[0]);
    EXPECT_GE(stream.size(), 1 + length) << "a block is cut";
    ++result.blocks;
    if (length > 0) {
      const std::string text(stream.substr(1, length).data());
      EXPECT_TRUE(text.starts_with("StreamTitle='") && text.ends_with("';")) << text;
      // The opening StreamTitle=' has 13 bytes and the closing '; has 2, hence 15. An empty title
      // gives an empty string, which is still added to the list.
      result.titles.push_back(text.substr(13, text.size() - 15));
    }
    // Removing more than is left is undefined, so a cut block, already reported above, just ends
    // the loop.
    stream.remove_prefix(std::min(stream.size(), 1 + length));
  }
  return result;
}

/// Chunk `number` of `size` bytes, which begins with its number.
std::string numbered(std::size_t number, std::size_t size) {
  // Eight digits, which chunks_missed reads back; size must be at least 8 or the number is cut.
  // The filling letter follows from the number, so bytes from a neighbouring chunk show up.
  std::string chunk = fmt::format("{:08}", number);
  chunk.resize(size, static_cast<char>('a' + number % 26));
  return chunk;
}

struct ListenerStreamTest : testing::Test {
  std::shared_ptr<Mount> mount =
      std::make_shared<Mount>(MountCfg{.path = "live.mp3", .codec = "mp3"});
  StreamTitle title;
  WriteScratch scratch;
  // Everything that publish() has given to the mount since this was last cleared, in order.
  std::string published;

  // The connection that the stream owns shares this state, so a test can still read it after the
  // stream is destroyed or handed to a fanout.
  struct Listener {
    std::shared_ptr<Guarded<TestWriter::Shared>> shared =
        std::make_shared<Guarded<TestWriter::Shared>>();
    std::unique_ptr<ListenerStream> stream;
    std::string received() const { return shared->lock()->received; }
  };

  // The ticket counts the listener on the mount for as long as its stream lives. take is the most
  // that the connection accepts in one write; 0 makes it accept nothing.
  Listener listen(bool titles, std::size_t take = SIZE_MAX) {
    Listener listener;
    listener.shared->lock()->take = take;
    listener.stream =
        std::make_unique<ListenerStream>(ListenerTicket(mount), mount->start(), titles,
                                         std::make_unique<TestWriter>(listener.shared));
    return listener;
  }

  // The letter follows from the position in the whole stream, in a cycle of 23. A chunk of 1,500
  // bytes is no multiple of 23, so one that is lost or sent twice shifts the cycle and shows.
  void publish(std::size_t chunks, std::size_t size = 1500, Instant at = monotonic_now()) {
    for (std::size_t i = 0; i < chunks; ++i) {
      std::string chunk(size, '\0');
      for (char& c : chunk) c = static_cast<char>('a' + published.size() % 23), published += c;
      mount->publish(chunk, at);
    }
  }

  /// Serves the listener until it has all that is due.
  ListenerStream::Outcome catch_up(Listener& listener) {
    MountView view;
    mount->view(view);
    ListenerStream::Outcome outcome{};
    // The bound ends the loop for a connection that takes nothing, and the outcome is then still
    // behind.
    for (int i = 0; i < 100000; ++i) {
      outcome = listener.stream->serve(view, title.current(), scratch);
      if (outcome != ListenerStream::Outcome::behind) break;
    }
    return outcome;
  }
};

TEST_F(ListenerStreamTest, TitlesAreWovenInWhateverTheConnectionTakesAtOnce) {
  // From everything at once down to a single byte, so that a write can also stop inside a title
  // block and has to be resumed there.
  for (const std::size_t take :
       {SIZE_MAX, std::size_t{16001}, std::size_t{1000}, std::size_t{7}, std::size_t{1}}) {
    SCOPED_TRACE(take);
    mount = std::make_shared<Mount>(MountCfg{.path = "live.mp3", .codec = "mp3"});
    published.clear();
    title.set("");
    Listener woven = listen(true, take);
    Listener plain = listen(false, take);

    publish(20);  // the first block comes before any title
    ASSERT_EQ(catch_up(woven), ListenerStream::Outcome::caught_up);
    ASSERT_EQ(catch_up(plain), ListenerStream::Outcome::caught_up);
    title.set("Artist - It's A Song");
    publish(30);
    catch_up(woven), catch_up(plain);
    publish(30);  // unchanged: zero-length blocks only
    catch_up(woven), catch_up(plain);
    title.set("");
    publish(15);
    catch_up(woven), catch_up(plain);

    EXPECT_EQ(plain.received(), published);
    const Unwoven unwoven = unweave(woven.received());
    EXPECT_EQ(unwoven.audio, published);
    // The four rounds publish 95 chunks, 142,500 bytes. A block follows each full interval, and
    // none follows the unfinished one at the end.
    EXPECT_EQ(unwoven.blocks, published.size() / kIcyMetaInterval);
    // A title is sent once when it changes, not in each block. Clearing it is a change too, so an
    // empty title is sent.
    EXPECT_THAT(unwoven.titles, testing::ElementsAre("Artist - It\u2019s A Song", ""));
    EXPECT_EQ(static_cast<unsigned char>(woven.received()[kIcyMetaInterval]), 0);
  }
}

/// Whether `audio` is whole chunks of `numbered`, each once and in order, but for the last that
/// may still be on its way; how many were missed after the first.
std::optional<std::size_t> chunks_missed(std::string_view audio, std::size_t size) {
  // The number expected next. It is empty until the first chunk, whose number starts the count and
  // is not a gap.
  std::optional<std::size_t> next;
  std::size_t missed = 0;
  for (; audio.size() >= 8; audio.remove_prefix(std::min(size, audio.size()))) {
    const std::size_t number = std::stoul(std::string(audio.substr(0, 8)));
    // A number below the expected one means a chunk came twice or out of order. The last chunk may
    // be cut, so it has to match the start of the chunk made again from its number.
    if (number < next.value_or(0) || !numbered(number, size).starts_with(audio.substr(0, size))) {
      return std::nullopt;
    }
    // After chunk 5 the next is 6; if 8 comes instead, 2 were missed.
    missed += number - next.value_or(number);
    next = number + 1;
  }
  return missed;
}

TEST_F(ListenerStreamTest,
       AListenerThatReadsTooSlowlySkipsAheadAndStaysWholeOneThatTakesNothingGoes) {
  struct Case {
    const char* name;
    /// What the peer reads a second, until `until` and after.
    std::size_t reads;
    Duration until;
    std::size_t reads_after;
    /// When it is let go; none: it stays.
    std::optional<Duration> let_go;
    bool skips;
    /// How far behind it is at the end, about: the 4 s it was given at once and what it did not
    /// read since, skipped or not.
    Duration lag;
  };
  // 128 kbit/s in rounds of half a second, in chunks of 1,000 bytes. A new listener is given
  // 64 KiB at once, 4 s of it; it is looked at every 2 s.
  constexpr std::size_t kRate = 16000;
  // Eight of these are 8,000 bytes, half a second at kRate, which is what publish_round sends.
  constexpr std::size_t kChunk = kRate / 16;
  // The lags follow from the rates over 120 s, plus the first 4 s. At 0.9 of the rate 12 s go
  // unread, about 16 in all; at half of it 60 s, about 64. Reading nothing makes 34 s by the time
  // it is let go at 30 s. The check below allows 3 s either way.
  const Case cases[] = {
      {"reads at the stream's rate", kRate, 1h, kRate, std::nullopt, false, 0s},
      {"reads nothing for 20 s, then catches up", 0, 20s, 3 * kRate, std::nullopt, false, 0s},
      {"reads at 0.9 of it", kRate * 9 / 10, 1h, kRate * 9 / 10, std::nullopt, false, 17s},
      {"reads half of it", kRate / 2, 1h, kRate / 2, std::nullopt, true, 66s},
      {"reads 1 KB every 2 s", 512, 1h, 512, std::nullopt, true, 121s},
      // Let go before its audio leaves the mount.
      {"reads nothing", 0, 1h, 0, 30s, false, 35s},
  };
  // What the system holds for a peer that reads less than it is sent.
  constexpr std::size_t kSystemHolds = 256 << 10;
  const Instant start = Instant{} + 1h;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    mount = std::make_shared<Mount>(MountCfg{.path = "live.mp3", .codec = "mp3", .bitrate = 128});
    std::size_t number = 0;
    const auto publish_round = [&](Instant at) {
      for (int i = 0; i < 8; ++i) mount->publish(numbered(number++, kChunk), at);
    };
    for (Duration at = -10s; at < 0s; at += 500ms) publish_round(start + at);
    title.set("Before");
    Listener listener = listen(true, 0);
    // Starts the watch on the test's own clock, the one that check_peer is given below.
    listener.stream->taking = TakeWatch(start);
    std::size_t read = 0;
    std::optional<Duration> let_go;
    for (Duration at = 0s; at <= 120s && !let_go; at += 500ms) {
      publish_round(start + at);
      if (at == 60s) title.set("After");
      {
        const auto shared = listener.shared->lock();
        // A round is half a second, hence half of the rate, and the peer cannot read more than has
        // arrived.
        read = std::min(read + (at < test.until ? test.reads : test.reads_after) / 2,
                        shared->received.size());
        shared->acknowledged = read;
        // The room left for the next write. A full 256 KiB is about 16 s of this stream, so a
        // listener can be well behind while nothing waits for it in the mount.
        shared->take = kSystemHolds - (shared->received.size() - read);
      }
      MountView view;
      mount->view(view);
      const auto outcome = listener.stream->serve(view, title.current(), scratch);
      const bool due = outcome != ListenerStream::Outcome::caught_up;
      // Looked at every 2 s, so let_go is an even number of seconds. The loop then ends, and the
      // lag checked below is the one at that moment.
      if (at % 2s == 0s && !listener.stream->check_peer(view, due, start + at)) let_go = at;
    }
    EXPECT_EQ(let_go, test.let_go);
    EXPECT_EQ(listener.stream->skips() > 0, test.skips) << listener.stream->skips();
    EXPECT_NEAR(
        static_cast<double>(listener.stream->lag_ms()),
        static_cast<double>(std::chrono::floor<std::chrono::milliseconds>(test.lag).count()),
        3000.0);
    EXPECT_EQ(listener.shared->lock()->lags.back(), listener.stream->lag_ms());

    // Whatever it missed, what it was given is whole chunks, with the titles in their places.
    const Unwoven unwoven = unweave(listener.received());
    const auto missed = chunks_missed(unwoven.audio, kChunk);
    ASSERT_TRUE(missed.has_value());
    EXPECT_EQ(*missed > 0, test.skips) << *missed;
    // After is set at 60 s, so a listener let go at 30 s cannot have it, and one far behind need
    // not have reached it.
    EXPECT_THAT(unwoven.titles, testing::AnyOf(testing::ElementsAre("Before"),
                                               testing::ElementsAre("Before", "After")));
  }
}

TEST_F(ListenerStreamTest,
       AListenerBehindWhatItsMountHoldsFinishesItsChunkThenGoesOnWithTheOldest) {
  const Instant start = Instant{} + 1h;
  // Room for the first chunk and 700 bytes of the second, so the listener stops in the middle of a
  // chunk.
  Listener asleep = listen(false, 1500 + 700);
  publish(2, 1500, start);
  MountView view;
  mount->view(view);
  EXPECT_EQ(asleep.stream->serve(view, title.current(), scratch), ListenerStream::Outcome::behind);
  asleep.shared->lock()->take = 0;
  for (Duration at = 0s; at <= Mount::kHeldAudio + 1s; at += 500ms) publish(8, 1000, start + at);
  mount->view(view);
  // Both chunks have left the mount, including the one that the listener is halfway through.
  ASSERT_GT(view.first_seq, 2U);
  asleep.shared->lock()->take = SIZE_MAX;
  EXPECT_EQ(catch_up(asleep), ListenerStream::Outcome::caught_up);
  // begins_at is the chunk's offset in the whole stream, so it can index published directly.
  const std::uint64_t oldest = view.chunks.front()->begins_at;
  // The first 3,000 bytes are the two chunks: the missing 800 bytes of the second still come,
  // although the mount has dropped it, and only then does the listener skip.
  EXPECT_EQ(asleep.received(), published.substr(0, 3000) + published.substr(oldest));
  EXPECT_EQ(asleep.stream->skips(), 1U);
}

TEST_F(ListenerStreamTest, AnOggListenerThatSkipsIntoANewAttemptGetsItsHeaderPagesFirst) {
  mount = std::make_shared<Mount>(MountCfg{.path = "live.opus", .codec = "opus", .bitrate = 64});
  // The attempt number goes into the page bodies and the serial, so the header pages of two
  // attempts cannot be mistaken for each other.
  const auto headers_of = [](int attempt) {
    return ogg_page("OpusHead" + std::to_string(attempt), 0, true, attempt) +
           ogg_page("OpusTags" + std::to_string(attempt), 0, false, attempt, 1);
  };
  std::uint32_t number = 0;
  const auto audio = [&](int attempt, Instant at) {
    ++number;
    // The two header pages are numbered 0 and 1, so the first audio page gets 2.
    const std::string page = ogg_page(std::string(3000, static_cast<char>('0' + number % 10)),
                                      960U * number, false, attempt, 1 + number);
    mount->publish(page, at);
    return page;
  };
  const Instant start = Instant{} + 1h;
  mount->publish(headers_of(1), start);
  for (int i = 0; i < 5; ++i) audio(1, start);
  Listener asleep = listen(false);
  Listener awake = listen(false);
  EXPECT_EQ(catch_up(asleep), ListenerStream::Outcome::caught_up);
  const std::size_t before = asleep.received().size();
  asleep.shared->lock()->take = 0;

  // The encoder restarts; by the time the sleeper reads again, the new attempt's header pages and
  // first audio have left the mount.
  const Instant restart = start + 1s;
  mount->publish(headers_of(2), restart);
  std::string second;
  for (int i = 0; i < 5; ++i) second += audio(2, restart);
  EXPECT_EQ(catch_up(awake), ListenerStream::Outcome::caught_up);
  std::string held;
  // These come more than kHeldAudio after the restart, so the mount drops everything published
  // before them; the assertion below makes sure of it.
  for (int i = 0; i < 40; ++i) held += audio(2, restart + Mount::kHeldAudio + 10s);
  MountView view;
  mount->view(view);
  std::string kept;
  for (const auto& chunk : view.chunks) kept += chunk->bytes;
  ASSERT_EQ(kept, held);

  asleep.shared->lock()->take = SIZE_MAX;
  EXPECT_EQ(catch_up(asleep), ListenerStream::Outcome::caught_up);
  // The second attempt's first five pages are lost to the sleeper, but its header pages come
  // before the audio that is left. Both are missed in one skip.
  EXPECT_TRUE(asleep.received().substr(before) == headers_of(2) + held);
  EXPECT_EQ(asleep.stream->skips(), 1U);
  // One that kept up got them once, in their place.
  EXPECT_EQ(catch_up(awake), ListenerStream::Outcome::caught_up);
  EXPECT_TRUE(awake.received().ends_with(headers_of(2) + second + held));
}

TEST_F(ListenerStreamTest, AListenerEndsWithItsConnectionOrItsMount) {
  Listener listener = listen(false);
  Listener other = listen(false);
  EXPECT_EQ(mount->listeners, 2U);
  publish(2);
  listener.shared->lock()->gone = true;
  EXPECT_EQ(catch_up(listener), ListenerStream::Outcome::done);
  // Destroying the stream gives up its ticket, which lowers the count; the peak keeps the highest
  // value reached.
  listener.stream.reset();
  EXPECT_EQ(mount->listeners, 1U);
  EXPECT_EQ(mount->peak, 2U);

  mount->close();
  // This connection is still open, so it is the closed mount that ends the stream.
  EXPECT_EQ(catch_up(other), ListenerStream::Outcome::done);
}

TEST(TakeWatch, GivesUpOnlyAListenerThatTookNothingOfWhatWaitedForHalfAMinute) {
  struct Step {
    Duration at;
    std::uint64_t taken;
    bool waiting;
    bool given_up;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The 30 s run from the last time the taken total grew or nothing was waiting. In the second
  // case the total grows at 29 s and at 59 s, so 58 s is still within the limit and 89 s is not.
  // In the third nothing waits at 40 s, so the listener is given up at 70 s.
  const std::vector<Case> cases = {
      {"takes nothing", {{10s, 0, true, false}, {29'999ms, 0, true, false}, {30s, 0, true, true}}},
      {"takes a byte now and then",
       {{29s, 1, true, false}, {58s, 1, true, false}, {59s, 2, true, false}, {89s, 2, true, true}}},
      {"has nothing to take while its encoder is silent",
       {{40s, 0, false, false}, {69s, 0, true, false}, {70s, 0, true, true}}},
  };
  const Instant start = Instant{} + 1h;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TakeWatch watch(start);
    for (const Step& step : test.steps) {
      EXPECT_EQ(watch.given_up(step.taken, step.waiting, start + step.at), step.given_up)
          << std::chrono::duration<double>(step.at).count() << " s";
    }
  }
}

TEST_F(ListenerStreamTest, OnlyWhatThePeerTookCountsNotWhatTheSystemHoldsForIt) {
  struct Case {
    const char* name;
    /// What the system takes of each write.
    std::size_t take;
    /// What the peer acknowledges a second; none: the system does not tell.
    std::optional<std::size_t> acknowledged_a_second;
    bool given_up;
  };
  // When the system tells what was acknowledged, that alone counts as taken. When it does not,
  // what the connection accepted counts, even 100 bytes a write.
  const Case cases[] = {
      {"the system takes it all, the peer nothing", SIZE_MAX, 0, true},
      {"the system's buffers are full", 0, std::nullopt, true},
      {"the peer takes a little of what the system took", SIZE_MAX, 50, false},
      {"a system that does not tell takes a little", 100, std::nullopt, false},
  };
  const Instant start = Instant{} + 1h;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Listener listener = listen(false, test.take);
    listener.stream->taking = TakeWatch(start);
    std::optional<Duration> given_up;
    for (Duration at = 0s; at <= 40s && !given_up; at += 500ms) {
      publish(4);
      // SIZE_MAX leaves nothing unacknowledged, so everything that was received counts as taken.
      listener.shared->lock()->acknowledged =
          test.acknowledged_a_second
              ? *test.acknowledged_a_second * std::chrono::floor<std::chrono::seconds>(at).count()
              : SIZE_MAX;
      MountView view;
      mount->view(view);
      const auto outcome = listener.stream->serve(view, title.current(), scratch);
      const bool due = outcome != ListenerStream::Outcome::caught_up;
      if (!listener.stream->check_peer(view, due, start + at)) given_up = at;
    }
    EXPECT_EQ(given_up, test.given_up ? std::optional<Duration>(30s) : std::nullopt);
  }
}

TEST_F(ListenerStreamTest, SendersServeEveryListenerWhileOneNeverReads) {
  auto fanout = std::make_unique<ListenerFanout>(title, 2);
  std::vector<std::shared_ptr<Guarded<TestWriter::Shared>>> readers;
  std::shared_ptr<ListenerPlace> third;
  for (int i = 0; i < 6; ++i) {
    // Listeners 0, 2 and 4 get titles, and listener 5 accepts nothing at all.
    Listener listener = listen(i % 2 == 0, i == 5 ? 0 : SIZE_MAX);
    readers.push_back(listener.shared);
    if (i == 3) {
      listener.stream->place().lag_ms = 1;
      // The newest place is that of the listener just made. It is fetched before the stream moves
      // into the fanout, and the shared pointer keeps it for let_go below.
      third = mount->places().back();
    }
    fanout->add(std::move(listener.stream));
  }
  title.set("Now");
  for (int i = 0; i < 40; ++i) {
    publish(10);
    std::this_thread::yield();
  }
  const auto all_arrived = [&] {
    for (int i = 0; i < 5; ++i) {
      // Copied under the lock, because a sender may be writing to it. Listener 5 is left out, as
      // it receives nothing.
      const std::string received = readers[i]->lock()->received;
      const std::string audio = i % 2 == 0 ? unweave(received).audio : received;
      if (audio != published) return false;
    }
    return true;
  };
  for (int i = 0; i < 2000 && !all_arrived(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(all_arrived());
  EXPECT_EQ(readers[5]->lock()->received, "");
  EXPECT_EQ(mount->listeners, 6U);

  readers[1]->lock()->gone = true;
  // Each pass publishes a chunk, so there is something to write to the listener that has gone, and
  // that write reports it. The wait is about 20 s at most.
  for (int i = 0; i < 2000 && mount->listeners != 5; ++i) {
    publish(1);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(mount->listeners, 5U);

  // A listener whose place went to a newcomer counts no more at once, and its sender resets it.
  ASSERT_NE(third, nullptr);
  mount->let_go(*third);
  EXPECT_EQ(mount->listeners, 4U);
  for (int i = 0; i < 2000 && !readers[3]->lock()->aborted; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(readers[3]->lock()->aborted);
  // Still 4: the place was already taken off the count by let_go, and the end of its stream must
  // not take it off twice.
  EXPECT_EQ(mount->listeners, 4U);
  fanout.reset();
  // The fanout owns the remaining streams, so destroying it gives up their tickets, also that of
  // the listener that never read.
  EXPECT_EQ(mount->listeners, 0U);
}

}  // namespace
}  // namespace solvane
