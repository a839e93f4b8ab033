/*
 * Runs the phone media one tick at a time against sockets held in memory, with no network and no
 * real clock. A test queues packets as a caller, sets the mode of each line, ticks once with a
 * block of program sound, then decodes the packet sent back to that caller. The blocks hold one
 * constant value, so the first decoded sample is enough to show the mix. The last tests check the
 * decimator, the G.711 codecs and the RTP parser on their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "phone/phone_media.h"

namespace solvane {
namespace {

class MediaSocket final : public UdpSocket {
 public:
  std::uint16_t local_port() const override { return 40000; }
  Result<> send_to(std::string_view bytes, const Endpoint& to) override {
    sent.emplace_back(std::string(bytes), to);
    return {};
  }
  // Ignores the waiting time and returns nothing as soon as the queue is empty, so a tick never
  // blocks.
  std::optional<Datagram> receive(Duration) override {
    if (inbox.empty()) return std::nullopt;
    Datagram datagram = std::move(inbox.front());
    inbox.pop_front();
    return datagram;
  }
  std::deque<Datagram> inbox;
  std::vector<std::pair<std::string, Endpoint>> sent;
};

std::array<float, kRtpBlock> constant(float value) {
  std::array<float, kRtpBlock> block;
  block.fill(value);
  return block;
}

/// The first sample of the packet, decoded.
float first_sample(const std::string& packet) {
  const auto byte = static_cast<std::uint8_t>(packet[kRtpHeader]);
  // The second RTP byte holds the payload type, and 8 is A-law; anything else is read as mu-law.
  // Dividing by 32768 brings 16-bit samples to the range from -1 to 1.
  return (packet[1] == 8 ? alaw_decode(byte) : ulaw_decode(byte)) / 32768.0F;
}

class MediaTest : public ::testing::Test {
 protected:
  MediaTest() {
    for (std::size_t i = 0; i < kPhoneLines; ++i) {
      auto slot = shared.slots[i].lock();
      slot->socket = sockets[i];
      slot->active = true;
      slot->peer = Endpoint{"10.0.0.9", static_cast<std::uint16_t>(30000 + i)};
      slot->expect_ip = "10.0.0.9";
    }
  }
  void caller_says(std::size_t line, float value, std::size_t samples = kRtpBlock,
                   std::uint8_t type = 0) {
    sockets[line]->inbox.push_back(
        {rtp_packet({1, 0, 0, type}, constant(value)).substr(0, kRtpHeader + samples),
         Endpoint{"10.0.0.9", static_cast<std::uint16_t>(30000 + line)}});
  }
  void mode(std::size_t line, LineMode value) { shared.slots[line].lock()->mode = value; }
  float heard(std::size_t line) { return first_sample(sockets[line]->sent.back().first); }

  PhoneShared shared;
  std::array<std::shared_ptr<MediaSocket>, kPhoneLines> sockets{
      std::make_shared<MediaSocket>(), std::make_shared<MediaSocket>(),
      std::make_shared<MediaSocket>(), std::make_shared<MediaSocket>()};
  PhoneMedia media{shared};
  Instant now{};
};

TEST_F(MediaTest, CallersOnAirHearEachOtherAndNeverThemselves) {
  mode(0, LineMode::air);
  mode(1, LineMode::air);
  mode(2, LineMode::ready);
  caller_says(0, 0.25F);
  caller_says(1, -0.5F);
  caller_says(2, 0.125F);
  media.tick(constant(0.0625F), now);
  EXPECT_NEAR(heard(0), 0.0625F - 0.5F, 0.02F);
  EXPECT_NEAR(heard(1), 0.0625F + 0.25F, 0.01F);
  EXPECT_NEAR(heard(2), 0.0625F, 0.005F);
}

TEST_F(MediaTest, HoldPlaysTheMusicAndKeepsTheCallerOffTheMixer) {
  auto [producer, consumer] = ring_buffer_new(1000);
  shared.slots[0].lock()->ring.emplace(std::move(producer));
  *shared.hold.lock() = std::make_shared<const std::vector<float>>(std::vector<float>{0.5F, -0.5F});
  // The music has two samples, so position 3 wraps round to the second one, -0.5.
  shared.slots[0].lock()->hold_pos = 3;
  mode(0, LineMode::hold);
  caller_says(0, 0.25F);
  media.tick(constant(0.1F), now);
  EXPECT_NEAR(heard(0), -0.5F, 0.02F);
  // The ring still gets a full block, but of silence, so the mixer keeps its supply without
  // hearing the caller.
  EXPECT_EQ(consumer.filled(), kRtpBlock);
  EXPECT_EQ(consumer.pop(), 0.0F);
  // The position counts on past the end of the music; only the lookup wraps.
  EXPECT_EQ(shared.slots[0].lock()->hold_pos, 3 + kRtpBlock);
}

TEST_F(MediaTest, FreshHeadsetVoiceTakesOverTalkMode) {
  {
    auto feed = shared.feeds[0].lock();
    feed->voice.assign(3000, 0.25F);
    feed->last_write = now;
  }
  // At 399 ms the headset still counts as fresh, so the program drops to a quarter under the
  // voice: 0.4 * 0.25 + 0.25 = 0.35. At 400 ms it is stale and the program returns to full level.
  media.tick(constant(0.4F), now + 399ms);
  EXPECT_NEAR(heard(0), 0.4F * 0.25F + 0.25F, 0.01F);
  // Taking one block of 160 from 3000 would leave 2840, so the tick also throws away excess
  // backlog.
  EXPECT_EQ(shared.feeds[0].lock()->voice.size(), 800U);
  media.tick(constant(0.4F), now + 400ms);
  EXPECT_NEAR(heard(0), 0.4F, 0.01F);
}

TEST_F(MediaTest, PacketsAreCheckedBeforeTheyCount) {
  shared.slots[1].lock()->early = true;
  caller_says(0, 0.25F, 0);  // no payload
  sockets[0]->inbox.push_back(
      {rtp_packet({1, 0, 0, 8}, constant(0.1F)), Endpoint{"10.0.0.8", 30000}});
  // The address is the expected one and only the port differs, so this packet counts and the
  // line's peer moves to port 31000. The one before it comes from another address and changes
  // nothing.
  sockets[0]->inbox.push_back(
      {rtp_packet({1, 0, 0, 8}, constant(0.1F)), Endpoint{"10.0.0.9", 31000}});
  caller_says(1, 0.25F);
  media.tick(constant(0), now);
  {
    const auto slot = shared.slots[0].lock();
    EXPECT_EQ(slot->rx_packets, 1U);
    EXPECT_EQ(slot->peer, (Endpoint{"10.0.0.9", 31000}));
    EXPECT_EQ(sockets[0]->sent.back().second, (Endpoint{"10.0.0.9", 31000}));
  }
  EXPECT_TRUE(sockets[1]->sent.empty()) << "a line with early media sends nothing";
  shared.slots[2].lock()->peer = Endpoint{"0.0.0.0", 30002};
  media.tick(constant(0), now);
  // The one packet is from the first tick, when the peer still had a real address.
  EXPECT_EQ(sockets[2]->sent.size(), 1U) << "nothing goes to a peer of all zeros";
  EXPECT_EQ(shared.slots[1].lock()->rx_packets, 1U);
  const std::string& packet = sockets[0]->sent.back().first;
  // A 12-byte header and 160 samples of one byte each. The first byte, 0x80, means RTP version 2
  // with no padding, extension or CSRC.
  ASSERT_EQ(packet.size(), 172U);
  EXPECT_EQ(static_cast<std::uint8_t>(packet[0]), 0x80);
}

TEST(PhoneFeed, DecimatesSixToOneAndPadsWithSilence) {
  PhoneFeedDecimator decimator;
  float sum = 0;
  for (const float tap : decimator.taps()) sum += tap;
  EXPECT_NEAR(sum, 1.0F, 1e-5F);
  auto [producer, consumer] = ring_buffer_new(96000);
  for (int i = 0; i < 6000; ++i) producer.push_frame({0.5F, 0.5F});
  EXPECT_EQ(consumer.filled(), 12000U);
  const auto block = decimator.next_block(consumer);
  // 40 ms at 48 kHz is 1920 stereo frames, or 3840 values. One block reads 960 of those frames,
  // which at six to one gives 160 samples.
  EXPECT_EQ(consumer.filled(), 3840U - 1920U) << "cut to 40 ms, then 20 ms read";
  // The last sample is checked because the filter starts from silence and needs some input to
  // settle at 0.5.
  EXPECT_NEAR(block[159], 0.5F, 0.01F);
  const auto rest = decimator.next_block(consumer);
  EXPECT_NEAR(rest[159], 0.5F, 0.01F);
  const auto empty = decimator.next_block(consumer);
  // With the ring empty the block is exact silence from its first sample, with no tail from the
  // filter.
  EXPECT_EQ(empty[0], 0.0F);
}

TEST(G711, EncodingAndDecodingAgree) {
  for (int value = -32768; value <= 32767; value += 97) {
    const auto sample = static_cast<std::int16_t>(value);
    // The allowed error is proportional for loud samples, about 2000 at 30000, with a floor of 16
    // that applies below 240.
    EXPECT_NEAR(ulaw_decode(ulaw_encode(sample)), value, std::max(16.0, std::abs(value) / 15.0))
        << value;
    EXPECT_NEAR(alaw_decode(alaw_encode(sample)), value, std::max(16.0, std::abs(value) / 15.0))
        << value;
  }
  EXPECT_EQ(ulaw_encode(0), 0xFF);
  EXPECT_EQ(alaw_encode(0), 0xD5);
}

TEST(Rtp, FindsThePayloadPastCsrcsExtensionAndPadding) {
  // 0xB1 sets version 2, the padding and extension bits and a count of one CSRC; the next byte is
  // payload type 8.
  std::string packet = "\xB1\x08";
  packet += std::string(10, '\0');
  packet += std::string(4, 'C');                 // one CSRC
  // The explicit length is needed because the text contains a zero byte, where a plain literal
  // would end.
  packet += std::string("\xBE\xDE\x00\x01", 4);  // extension of one word
  packet += "EEEE";
  packet += "ab";
  packet += std::string("\x00\x02", 2);  // two bytes of padding
  const auto payload = rtp_payload(packet);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->bytes, "ab");
  EXPECT_EQ(payload->type, 8);
  // The last byte gives the padding length, itself included. Nine is more than the four bytes left
  // after the extension, so the packet is refused.
  packet.back() = 9;
  EXPECT_FALSE(rtp_payload(packet));
  // Well formed, but its payload type is 18, which is neither of the two G.711 types.
  EXPECT_FALSE(rtp_payload(std::string("\x80\x12", 2) + std::string(20, '\0')));
}

}  // namespace
}  // namespace solvane
