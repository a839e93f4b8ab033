/*
 * Covers the audio links of remote microphones and DJ computers, from the request's parameters to
 * the samples. A caller is given an identity, the identity claims a slot or an input, and the
 * claim tells whether another computer was there last. That memory is kept as hashes in the
 * remotes document and restored after a restart. The sample cases then follow 16-bit PCM into a
 * ring and monitor audio out of one, where left and right must not change places.
 */
#include "remote/audio_links.h"

#include <gmock/gmock.h>

#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

// Unreadable text gives slot 1, a readable number is forced into 1 to the highest slot. The two
// long rows mark the border: 4294967295 still fits 32 bits and is limited to 8, while 4294967296
// overflows and counts as unreadable.
TEST(LinkSlotParam, ReadsDigitsWithAnOptionalPlusAndForcesTheRange) {
  const struct {
    std::optional<std::string_view> given;
    std::uint32_t highest;
    std::uint32_t slot;
  } cases[] = {
      {std::nullopt, 4, 1}, {"", 4, 1},           {"0", 8, 1},          {"12", 8, 8}, {"12", 4, 4},
      {"+3", 4, 3},         {"-3", 8, 1},         {"3x", 8, 1},         {" 3", 8, 1}, {"+-3", 8, 1},
      {"++3", 8, 1},        {"4294967296", 8, 1}, {"4294967295", 8, 8},
  };
  for (const auto& [given, highest, slot] : cases) {
    EXPECT_EQ(link_slot_param(given, highest), slot) << given.value_or("(none)");
  }
}

// The tab is removed before the cut to 16 characters, so it costs no place. Without a computer's
// id the identity is built from the role and the name as sent, blanks included, though the shown
// name is empty.
TEST(MicCaller, CleansTheNameAndKnowsTheComputer) {
  const MicCaller long_name = mic_caller("producer", "Twenty\tcharacters ok!", "pc-7");
  EXPECT_EQ(long_name.display, "Twentycharacters");
  EXPECT_EQ(long_name.identity, "pc-7");
  const MicCaller blank = mic_caller("scheduler", "   ", std::nullopt);
  EXPECT_EQ(blank.display, "");
  EXPECT_EQ(blank.who, "scheduler");
  EXPECT_EQ(blank.identity, "scheduler:   ");
}

// The connection number tells two connections of one computer apart, as their identities are
// equal.
MicSlotEntry computer(std::string identity, std::uint64_t conn_id) {
  return {.who = identity, .identity = identity, .conn_id = conn_id};
}

// A computer that already holds a slot gets that one whatever it asks for: "c" holds 5, asks for 3
// and stays on 5. "b" asks for the taken 3 and gets 1.
TEST(MicSlotClaim, GivesAComputerItsOwnSlotElseTheLowestFree) {
  MicSlots slots;
  EXPECT_EQ(mic_slot_claim(slots, 3, computer("a", 1))->slot, 3U);
  // The same computer again takes its slot over; another gets the lowest free one.
  const auto again = mic_slot_claim(slots, 3, computer("a", 2));
  EXPECT_EQ(again->slot, 3U);
  EXPECT_FALSE(again->newcomer);
  EXPECT_EQ(slots.held.at(3).conn_id, 2U);
  EXPECT_EQ(mic_slot_claim(slots, 3, computer("b", 3))->slot, 1U);
  EXPECT_EQ(mic_slot_claim(slots, 5, computer("c", 4))->slot, 5U);
  EXPECT_EQ(mic_slot_claim(slots, 3, computer("c", 5))->slot, 5U);
  // Slots 1, 3 and 5 are held, so five more computers fill all eight and the next claim is
  // refused.
  for (std::uint64_t n = 6; slots.held.size() < 8; ++n) {
    ASSERT_TRUE(mic_slot_claim(slots, 1, computer("x" + std::to_string(n), n)));
  }
  EXPECT_FALSE(mic_slot_claim(slots, 2, computer("late", 99)));
}

// Erasing the held entry stands for a link that ends. The slot's last computer is remembered apart
// from it, so "a" returns as known and "b" does not.
TEST(MicSlotClaim, ASlotLastHeldByAnotherComputerComesToANewcomerOffAir) {
  MicSlots slots;
  EXPECT_TRUE(mic_slot_claim(slots, 2, computer("a", 1))->newcomer);
  slots.held.erase(2);
  EXPECT_FALSE(mic_slot_claim(slots, 2, computer("a", 2))->newcomer);
  slots.held.erase(2);
  EXPECT_TRUE(mic_slot_claim(slots, 2, computer("b", 3))->newcomer);
}

// The rows share one memory, so their order matters. One computer is kept per input: after "b" the
// earlier "a" is a newcomer again, and "dj:2" knows nothing of "dj:1".
TEST(LastComputers, ANewcomerIsAnotherComputerThanTheInputsLastOrNoneKnown) {
  const struct {
    std::string_view input;
    std::string_view identity;
    bool newcomer;
  } links[] = {
      {"dj:1", "a", true}, {"dj:1", "a", false}, {"dj:1", "b", true},
      {"dj:1", "a", true}, {"dj:2", "a", true},  {"dj:1", "a", false},
  };
  LastComputers last;
  for (const auto& [input, identity, newcomer] : links) {
    EXPECT_EQ(last.newcomer(input, identity), newcomer) << input << " " << identity;
  }
}

// The hashes are stored next to the list of lines, which a save must leave untouched. Restoring
// takes the inputs of one kind, so the microphone memory does not know "dj:1". A member that is
// not an object, or a hash that is not text, counts as nothing known, and the computer is then a
// newcomer.
TEST(LastComputers, AreStoredAsHashesAndKnownAgainAfterARestart) {
  TestStation station;
  store_put(*station.store, Doc::remotes, "items", Json::array({{{"id", "line-1"}}}));
  MicSlots before;
  ASSERT_TRUE(mic_slot_claim(before, 2, computer("pc-7", 1))->newcomer);
  const auto keep = [&](const LastComputers& last, std::string_view input) {
    last_computer_store(*station.store, input, [&] { return last.hash_on(input); });
  };
  keep(before.last, "mic:2");
  LinkOwners owners;
  ASSERT_TRUE(dj_link_claim(owners, dj_link_new(LinkKind::dj, 1, "", "pc-1", 2), nullptr));
  keep(owners.last, "dj:1");

  const Json remotes = store_get(*station.store, Doc::remotes);
  EXPECT_EQ(remotes["items"], Json::array({{{"id", "line-1"}}})) << "the lines stay as they were";
  EXPECT_EQ(remotes[kLastComputersKey],
            Json({{"mic:2", sha256_hex("pc-7")}, {"dj:1", sha256_hex("pc-1")}}));
  EXPECT_THAT(remotes.dump(), testing::Not(testing::HasSubstr("pc-7")));

  // A restart: the same computer is no newcomer, another one and an input never linked are.
  const auto restarted = [&](const Json& stored, LinkKind kind) {
    LastComputers last;
    last.restore(stored, kind);
    return last;
  };
  MicSlots after{.last = restarted(remotes, LinkKind::mic)};
  EXPECT_FALSE(mic_slot_claim(after, 2, computer("pc-7", 3))->newcomer);
  EXPECT_TRUE(mic_slot_claim(after, 3, computer("pc-7", 4))->newcomer);
  EXPECT_FALSE(restarted(remotes, LinkKind::dj).newcomer("dj:1", "pc-1"));
  EXPECT_TRUE(restarted(remotes, LinkKind::dj).newcomer("dj:1", "pc-2"));
  EXPECT_TRUE(restarted(remotes, LinkKind::mic).newcomer("dj:1", "pc-1")) << "a DJ input's";
  // A document from before, or one whose member does not read, knows none.
  for (const Json& stored : {Json::object(), Json{{kLastComputersKey, "pc-7"}},
                             Json{{kLastComputersKey, {{"mic:2", 7}}}}}) {
    EXPECT_TRUE(restarted(stored, LinkKind::mic).newcomer("mic:2", "pc-7")) << stored.dump();
  }
}

// The result says whether the computer is a newcomer, not whether the claim succeeded. On talkback
// it is false both times, and connection 5 still owns the input afterwards.
TEST(DjLinkClaim, AnotherComputerOnADjSlotIsANewcomerAndTakesItOver) {
  LinkOwners owners;
  const auto claim = [&](LinkKind kind, std::string identity, std::uint64_t conn_id) {
    return dj_link_claim(owners, dj_link_new(kind, 1, identity, identity, conn_id), nullptr);
  };
  EXPECT_TRUE(claim(LinkKind::dj, "pc-1", 1));
  EXPECT_FALSE(claim(LinkKind::dj, "pc-1", 2)) << "the same computer reconnecting";
  EXPECT_TRUE(claim(LinkKind::dj, "pc-2", 3));
  EXPECT_EQ(owners.by_input.at("dj:1").conn_id, 3U);
  // Talkback never reaches the air, so any producer may take it as it is.
  EXPECT_FALSE(claim(LinkKind::talk, "pc-1", 4));
  EXPECT_FALSE(claim(LinkKind::talk, "pc-2", 5));
  EXPECT_EQ(owners.by_input.at("talk:1").conn_id, 5U);
}

// Builds little-endian samples. The cast to unsigned comes first so that the shift brings in no
// sign bits: -32768 is 0x8000 and gives the bytes 00 and 80.
std::string pcm(std::initializer_list<std::int16_t> samples) {
  std::string bytes;
  for (const std::int16_t sample : samples) {
    const auto value = static_cast<std::uint16_t>(sample);
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
  }
  return bytes;
}

std::vector<float> drain(RingConsumer& ring) {
  std::vector<float> samples(ring.filled());
  ring.pop_slice(samples);
  return samples;
}

TEST(LinkWritePcm, WritesWholeFramesAndIgnoresAnOddByte) {
  auto [producer, consumer] = ring_buffer_new(4);
  EXPECT_TRUE(link_write_pcm(producer, pcm({16384, -32768}) + "x", kMicChannels));
  EXPECT_THAT(drain(consumer), testing::ElementsAre(0.5F, -1.0F));
  EXPECT_TRUE(link_write_pcm(producer, "x", kMicChannels));
  EXPECT_EQ(consumer.filled(), 0U);
  // Takes three of the four places. The next message has two samples and finds one place, so
  // neither is written, although the first would fit.
  EXPECT_TRUE(link_write_pcm(producer, pcm({1, 2, 3}), kMicChannels));
  // A frame that does not fit is dropped whole; what came before stays.
  EXPECT_FALSE(link_write_pcm(producer, pcm({4, 5}), kMicChannels));
  EXPECT_EQ(drain(consumer).size(), 3U);
}

// Three samples are one stereo frame and a half. The loose left sample is dropped; if it were
// kept, the next message's left sample would land on the right and swap the channels from there
// on.
TEST(LinkWritePcm, KeepsStereoInStepAfterAnUnfinishedFrame) {
  auto [producer, consumer] = ring_buffer_new(8);
  EXPECT_TRUE(link_write_pcm(producer, pcm({16384, -16384, 16384}), kDjChannels));
  EXPECT_TRUE(link_write_pcm(producer, pcm({8192, -8192}), kDjChannels));
  EXPECT_THAT(drain(consumer), testing::ElementsAre(0.5F, -0.5F, 0.25F, -0.25F));
}

// The repeat follows the count of all passes and is not restarted by a change: after the change at
// pass 8 it comes at 20, not at 28.
TEST(TallyChanges, SendsAChangeAtOnceAndAnUnchangedTallyEvery20thPass) {
  TallyChanges changes;
  std::vector<int> sent;
  for (int pass = 1; pass <= 41; ++pass) {
    if (changes.pass(pass == 7 ? "b" : "a")) sent.push_back(pass);
  }
  // The first pass, the change and the way back, then the repeats.
  EXPECT_THAT(sent, testing::ElementsAre(1, 7, 8, 20, 40));
}

// Both limits are 32767 in size, so -1.0 gives -32767. Fractions are cut off: 0.99999 times 32767
// is about 32766.7 and gives 32766. NaN needs its own answer, as converting it to an integer is
// undefined in C++.
TEST(MonitorSample, LimitsAndTruncates) {
  EXPECT_EQ(monitor_sample(1.5F), 32767);
  EXPECT_EQ(monitor_sample(-1.0F), -32767);
  EXPECT_EQ(monitor_sample(-2.0F), -32767);
  EXPECT_EQ(monitor_sample(0.99999F), 32766);
  EXPECT_EQ(monitor_sample(std::numeric_limits<float>::quiet_NaN()), 0);
}

// Up to 24000 waiting samples are sent whole; one more counts as a backlog and leaves the newest
// 4800, which are 2400 stereo frames. Of 24001, 19200 are skipped, 4800 sent and one kept. That
// odd sample is half a frame and waits for its partner, so the channels stay in step.
TEST(MonitorTake, SkipsABacklogToTheNewest50Milliseconds) {
  const struct {
    std::size_t waiting;
    std::size_t sent;
    std::size_t left;
  } cases[] = {{30000, 4800, 0}, {24000, 24000, 0}, {24001, 4800, 1}, {1, 0, 1}, {7, 6, 1}};
  for (const auto& [waiting, sent, left] : cases) {
    auto [producer, consumer] = ring_buffer_new(96000);
    std::vector<float> samples(waiting);
    // A rising ramp shows which part of the ring was sent, and it stays below full scale, so no
    // value is limited.
    for (std::size_t i = 0; i < waiting; ++i) samples[i] = static_cast<float>(i) / 65536.0F;
    producer.push_slice(samples);
    const std::string bytes = monitor_take(consumer);
    EXPECT_EQ(bytes.size(), sent * 2) << waiting;
    EXPECT_EQ(consumer.filled(), left) << waiting;
    if (sent == 0) continue;
    // The last sample sent is the newest but the ones kept back.
    const auto last = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[bytes.size() - 2]) |
                                                (static_cast<std::uint8_t>(bytes.back()) << 8));
    EXPECT_EQ(last, monitor_sample(samples[waiting - left - 1])) << waiting;
  }
}

// The line feed is removed before the title is cut to 200 characters. Values of the wrong type
// become empty text, a deck is reduced to its letter, and input that is not an object gives null.
TEST(DjNowPlaying, KeepsCleanTextsOfBoundedLength) {
  const Json np = dj_now_playing({{"id", 7},
                                  {"title", "Line\nfeed" + std::string(250, 'x')},
                                  {"artist", "A"},
                                  {"deck", "Beta"}},
                                 42);
  EXPECT_EQ(np["id"], "");
  EXPECT_EQ(np["title"].get<std::string>().size(), 200U);
  EXPECT_EQ(np["title"].get<std::string>().substr(0, 8), "Linefeed");
  EXPECT_EQ(np["deck"], "B");
  EXPECT_EQ(np["bpm"], 0);
  EXPECT_EQ(np["at"], 42);
  EXPECT_EQ(dj_now_playing({{"deck", 2}}, 0)["deck"], "");
  EXPECT_TRUE(dj_now_playing("nothing", 0).is_null());
}

}  // namespace
}  // namespace solvane
