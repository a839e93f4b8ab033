/*
 * Publishes encoder output into a Mount and checks what a listener who joins afterwards is given:
 * an optional prefix of header pages, and a position from which the held chunks are read on. The
 * mount tests publish first, then call start() or view(), and compare the result with bytes they
 * kept themselves. MP3 data is held in the chunks it came in, while Ogg writes are regrouped into
 * whole pages. The last test feeds OggPageSplitter directly.
 */
#include "broadcast/mount.h"

#include <gtest/gtest.h>

#include "broadcast_fixtures.h"

namespace solvane {
namespace {

// Reads as a listener would, from the position to the end of the view. Sequence numbers run on
// from the mount's first chunk, so first_seq is subtracted to index the chunks still held;
// from.seq must not lie below it, or the unsigned difference wraps. The offset cuts only the first
// chunk read.
std::string joined(const MountView& view, StreamPosition from) {
  std::string bytes;
  for (std::uint64_t seq = from.seq; seq < view.end_seq(); ++seq) {
    const std::string& chunk = view.chunks[seq - view.first_seq]->bytes;
    bytes += seq == from.seq ? chunk.substr(from.offset) : chunk;
  }
  return bytes;
}

TEST(MountTest, ALateListenerGetsTheNewestWholeChunksOfAnMp3Mount) {
  Mount mount({.path = "live.mp3", .codec = "mp3"});
  std::string all;
  std::vector<std::size_t> ends;
  for (int i = 0; i < 200; ++i) {
    const std::string chunk(417 + i % 5, static_cast<char>('a' + i % 26));
    mount.publish(chunk);
    all += chunk;
    ends.push_back(all.size());
  }
  const ListenerStart start = mount.start();
  EXPECT_EQ(start.prefix, nullptr);
  EXPECT_EQ(start.position.offset, 0U);
  MountView view;
  mount.view(view);
  const std::string recent = joined(view, start.position);
  // The chunks that fit wholly in the recent bytes.
  const std::size_t from = *std::ranges::lower_bound(ends, all.size() - Mount::kRecentBytes);
  // The 200 chunks make 83800 bytes, so with 64 KiB of recent bytes the cut falls at 83800 - 65536
  // = 18264. The first chunk end at or after it is 18434, so the listener gets 65366 bytes and the
  // chunk that straddles the cut is left out.
  EXPECT_EQ(recent, all.substr(from));
  EXPECT_EQ(start.at, from);
}

TEST(MountTest, TheRingHoldsItsAudioTimeAndAtLeastTheRecentBytes) {
  struct Case {
    const char* name;
    std::size_t chunk;
    Duration every;
    /// The span from the oldest chunk held to the newest.
    Duration held;
  };
  // At 1000 bytes every 62.5 ms, 64 KiB arrive in about 4.1 s, so the held time decides in the
  // first case. In the second the byte count decides, and 656 chunks have 655 gaps between them.
  const Case cases[] = {
      {"128 kbit/s", 1000, 62'500us, Mount::kHeldAudio},
      // 64 KiB take longer than the held audio to come: 656 chunks are the fewest that hold them.
      {"a silent encoder's trickle", 100, 200ms, 655 * 200ms},
  };
  const Instant start = Instant{} + 1h;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Mount mount({.path = "live.mp3", .codec = "mp3"});
    constexpr int kChunks = 3000;
    // The publication times are passed in, so the 600 s of the slow case pass without waiting.
    for (int i = 0; i < kChunks; ++i)
      mount.publish(std::string(test.chunk, 'x'), start + i * test.every);
    MountView view;
    mount.view(view);
    EXPECT_EQ(view.end_seq(), kChunks);
    EXPECT_EQ(view.chunks.back()->published - view.chunks.front()->published, test.held);
    const MountChunk& oldest = *view.chunks.front();
    // In the trickle case 3000 - 656 = 2344 chunks are gone, so the oldest begins at byte 234400.
    // Byte 234401 lies in it, 234399 is no longer held, and 300000 is one past the last byte
    // published.
    EXPECT_EQ(oldest.begins_at, view.first_seq * test.chunk);
    EXPECT_EQ(view.chunk_holding(oldest.begins_at + 1), &oldest);
    EXPECT_EQ(view.chunk_holding(oldest.begins_at - 1), nullptr);
    EXPECT_EQ(view.chunk_holding(kChunks * test.chunk), nullptr);
  }
}

struct OggMountTest : testing::Test {
  Mount mount{{.path = "live.opus", .codec = "opus"}};
  // The attempt number goes into both payloads, so a test can tell which encoder run the kept
  // headers came from.
  std::string headers_of(int attempt) {
    return ogg_page("OpusHead" + std::to_string(attempt), 0, true) +
           ogg_page("OpusTags" + std::to_string(attempt), 0, false, 7, 1);
  }
  std::string audio_page(int number) {
    return ogg_page(std::string(3000, static_cast<char>('0' + number % 10)), 960U * (number + 1),
                    false, 7, 2 + number);
  }
};

TEST_F(OggMountTest, ALateListenerGetsTheHeaderPagesThenWholePages) {
  const std::string headers = headers_of(1);
  std::string audio;
  mount.publish(headers);
  for (int i = 0; i < 60; ++i) {
    const std::string page = audio_page(i);
    audio += page;
    // The encoder's writes do not follow pages.
    for (std::size_t at = 0; at < page.size(); at += 1024) mount.publish(page.substr(at, 1024));
  }
  const ListenerStart start = mount.start();
  ASSERT_NE(start.prefix, nullptr);
  EXPECT_EQ(*start.prefix, headers);
  MountView view;
  mount.view(view);
  const std::string recent = joined(view, start.position);
  EXPECT_LE(recent.size(), Mount::kRecentBytes);
  // If one more whole page would have fitted, it had to be included, so the shortfall is less than
  // a page.
  EXPECT_GT(recent.size(), Mount::kRecentBytes - audio_page(0).size());
  EXPECT_EQ(recent.substr(0, 4), "OggS");
  EXPECT_TRUE(audio.ends_with(recent));
}

TEST_F(OggMountTest, ANewAttemptReplacesTheHeadersAndTheRecentBytes) {
  mount.publish(headers_of(1));
  for (int i = 0; i < 5; ++i) mount.publish(audio_page(i));
  // The first encoder died in the middle of a page.
  mount.publish(audio_page(5).substr(0, 700));
  // The cut page had a payload of 3000 bytes, so these headers arrive where its rest was due. They
  // must still be recognised, and the 700 bytes must not reach a listener.
  const std::string headers = headers_of(2);
  mount.publish(headers);
  const std::string first = audio_page(0);
  mount.publish(first);

  const ListenerStart start = mount.start();
  ASSERT_NE(start.prefix, nullptr);
  EXPECT_EQ(*start.prefix, headers);
  MountView view;
  mount.view(view);
  EXPECT_EQ(joined(view, start.position), first);
}

TEST_F(OggMountTest, AListenerBeforeAnyAudioGetsOnlyTheHeaders) {
  const std::string headers = headers_of(1);
  mount.publish(headers);
  const ListenerStart start = mount.start();
  EXPECT_EQ(*start.prefix, headers);
  MountView view;
  mount.view(view);
  EXPECT_EQ(joined(view, start.position), "");
}

TEST(OggPagesTest, DamagedBytesAreSkippedToTheNextGoodPage) {
  const std::string good = ogg_page("payload", 5, false);
  std::string damaged = ogg_page("other", 6, false);
  // The header of an Ogg page with so short a payload takes 28 bytes, so byte 30 is payload: the
  // page keeps its shape and only its checksum fails.
  damaged[30] ^= 1;
  OggPageSplitter splitter;
  // The stray capture pattern must not pass for a page, and the ten bytes of the good page, less
  // than its header, must be kept for the next feed.
  auto pages = splitter.feed("junk" + damaged + "OggSjunk" + good.substr(0, 10));
  EXPECT_TRUE(pages.empty());
  pages = splitter.feed(good.substr(10));
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].bytes, good);
  EXPECT_EQ(pages[0].granule, 5U);
  EXPECT_FALSE(pages[0].begins_stream);
}

}  // namespace
}  // namespace solvane
