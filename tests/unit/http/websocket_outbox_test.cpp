// What a socket keeps for a peer that has fallen behind: bounded in messages and in bytes, counted
// in its peer's share and the runtime's total, and never more than the budgets hold.

#include "http/websocket_outbox.h"

#include <gmock/gmock.h>

namespace solvane::http {
namespace {

constexpr std::size_t kMiB = 1 << 20;

/// Pieces handed over as their only reference: a braced list would copy them.
std::vector<SharedBytes> pieces_of(std::initializer_list<std::size_t> sizes, char fill = 'x') {
  std::vector<SharedBytes> pieces;
  for (const std::size_t bytes : sizes) {
    pieces.push_back(std::make_shared<const std::string>(bytes, fill));
  }
  return pieces;
}

Outgoing message_of(std::size_t bytes, char fill = 'x') {
  return {.pieces = pieces_of({bytes}, fill)};
}

/// The sizes of what the outbox gives, in order.
std::vector<std::size_t> drained(Outbox& outbox) {
  std::vector<std::size_t> sizes;
  while (auto next = outbox.take_next()) sizes.push_back(next->size());
  return sizes;
}

struct BacklogCase {
  const char* what;
  std::vector<std::size_t> offered;
  std::size_t most_offered;
  std::size_t most_bytes;
  std::vector<std::size_t> kept;
};

TEST(Outbox, OfferedMessagesAreBoundedInCountAndBytesKeepingTheNewest) {
  const std::vector<BacklogCase> cases = {
      {"within both bounds", {1, 2, 3}, 8, 100, {1, 2, 3}},
      {"past the count, the oldest go", {1, 2, 3, 4, 5}, 3, 100, {3, 4, 5}},
      {"past the bytes, the oldest go", {40, 30, 20, 50}, 8, 100, {30, 20, 50}},
      {"one larger than the bound stays alone", {10, 20, 500}, 8, 100, {500}},
      {"and the next one after it is kept instead", {500, 60, 30}, 8, 100, {60, 30}},
      {"empty messages count too", {0, 0, 0, 0}, 2, 100, {0, 0}},
  };
  for (const auto& c : cases) {
    Outbox outbox({}, c.most_offered, c.most_bytes);
    for (const std::size_t bytes : c.offered) EXPECT_TRUE(outbox.push_offered(message_of(bytes)));
    std::size_t bytes = 0;
    for (const std::size_t size : c.kept) bytes += size;
    EXPECT_EQ(outbox.offered_bytes(), bytes) << c.what;
    EXPECT_EQ(drained(outbox), c.kept) << c.what;
    EXPECT_EQ(outbox.offered_bytes(), 0U) << c.what;
  }
}

TEST(Outbox, MessagesGoOutInTheOrderQueuedWhicheverTheirLane) {
  Outbox outbox({}, 8, 100);
  outbox.push_offered(message_of(1));
  outbox.push_certain(message_of(2));
  outbox.push_offered(message_of(3));
  outbox.push_certain(message_of(4));
  EXPECT_EQ(drained(outbox), (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(Outbox, EveryMessageCountsWholeInThePeersShareAndWhatNobodyElseHoldsInTheTotal) {
  const auto total = std::make_shared<ByteBudget>(100 * kMiB);
  const auto peer = std::make_shared<ByteBudget>(100 * kMiB);
  Outbox outbox({.total = total, .peer = peer}, 8, 64 * kMiB);
  const SharedBytes event = std::make_shared<const std::string>(3 * kMiB, 'e');
  ASSERT_TRUE(outbox.push_offered({.pieces = {event}}));
  ASSERT_TRUE(outbox.push_certain(message_of(2 * kMiB)));
  // A reply made of a head of its own around a listing that others hold too.
  auto reply = pieces_of({kMiB});
  const SharedBytes listing = std::make_shared<const std::string>(5 * kMiB, 'l');
  reply.push_back(listing);
  ASSERT_TRUE(outbox.push_certain({.pieces = std::move(reply), .is_reply = true}));
  EXPECT_EQ(peer->held(), 11 * kMiB);
  EXPECT_EQ(total->held(), 3 * kMiB);

  // Counted until the message is destroyed, which is once it is written.
  auto first = outbox.take_next();
  EXPECT_EQ(peer->held(), 11 * kMiB);
  first.reset();
  EXPECT_EQ(peer->held(), 8 * kMiB);
  outbox.take_all();
  EXPECT_EQ(peer->held(), 0U);
  EXPECT_EQ(total->held(), 0U);
}

TEST(Outbox, AListingThatManyRepliesShareIsCountedOnceUntilTheLastIsWritten) {
  const auto peer = std::make_shared<ByteBudget>(16 * kMiB);
  Outbox outbox({.peer = peer}, 8, 64 * kMiB);
  const SharedBytes listing = std::make_shared<const std::string>(4 * kMiB, 'l');
  const auto reply = [&] {
    auto pieces = pieces_of({100});
    pieces.push_back(listing);
    return Outgoing{.pieces = std::move(pieces), .is_reply = true};
  };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(outbox.push_certain(reply())) << i;
  EXPECT_EQ(peer->held(), 4 * kMiB + 100 * 100);

  // Taken one by one: the listing stays counted while any reply that holds it is not written.
  for (int i = 0; i < 99; ++i) outbox.take_next();
  EXPECT_EQ(peer->held(), 4 * kMiB + 100);
  auto last = outbox.take_next();
  EXPECT_EQ(peer->held(), 4 * kMiB + 100);
  last.reset();
  EXPECT_EQ(peer->held(), 0U);
}

TEST(Outbox, AMessageWithoutRoomDropsOfferedOnesFirstAndIsRefusedWhenThatIsNotEnough) {
  const auto peer = std::make_shared<ByteBudget>(10 * kMiB);
  Outbox outbox({.peer = peer}, 8, 64 * kMiB);
  ASSERT_TRUE(outbox.push_certain(message_of(2 * kMiB, 'c')));
  ASSERT_TRUE(outbox.push_offered(message_of(3 * kMiB, 'a')));
  ASSERT_TRUE(outbox.push_offered(message_of(4 * kMiB, 'b')));

  // The oldest offered message makes way for a newer one.
  ASSERT_TRUE(outbox.push_offered(message_of(4 * kMiB, 'd')));
  EXPECT_EQ(peer->held(), 10 * kMiB);
  // And every offered one for a message that is never dropped.
  ASSERT_TRUE(outbox.push_certain(message_of(7 * kMiB, 'e')));
  EXPECT_EQ(peer->held(), 9 * kMiB);
  // Nothing more can go, so nothing is queued and nothing is taken.
  EXPECT_FALSE(outbox.push_certain(message_of(2 * kMiB)));
  EXPECT_FALSE(outbox.push_offered(message_of(2 * kMiB)));
  EXPECT_EQ(peer->held(), 9 * kMiB);

  std::string order;
  while (auto next = outbox.take_next()) order += next->pieces.front()->front();
  EXPECT_EQ(order, "ce");
}

TEST(Outbox, TheNewestSharedEventReachesAPeerWhoseShareIsFull) {
  const auto peer = std::make_shared<ByteBudget>(10 * kMiB);
  Outbox outbox({.peer = peer}, 8, 64 * kMiB);
  // A boot that fills the computer's share, then a save's event sent to every screen.
  ASSERT_TRUE(outbox.push_certain(message_of(9 * kMiB, 'b')));
  const SharedBytes first = std::make_shared<const std::string>(3 * kMiB, '1');
  const SharedBytes second = std::make_shared<const std::string>(3 * kMiB, '2');
  EXPECT_TRUE(outbox.push_offered({.pieces = {first}}));
  EXPECT_TRUE(outbox.push_offered({.pieces = {second}}));
  EXPECT_EQ(peer->held(), 9 * kMiB) << "counted by its maker, not again in the share";

  std::string order;
  while (auto next = outbox.take_next()) order += next->pieces.front()->front();
  EXPECT_EQ(order, "b2") << "the newer event replaces the older one";
}

TEST(Outbox, AReplyWithoutRoomIsAnsweredWithItsRefusalInTheRoomHeldForIt) {
  const auto peer = std::make_shared<ByteBudget>(4 * kMiB);
  const auto total = std::make_shared<ByteBudget>(64 * kMiB);
  Outbox outbox({.total = total, .peer = peer}, 8, 64 * kMiB);
  // Two requests read, each with room for its refusal held before it was.
  for (int request = 0; request < 2; ++request) {
    ASSERT_TRUE(outbox.reserve_for_next());
    outbox.promise();
  }
  ASSERT_TRUE(outbox.reserve_for_next());
  EXPECT_EQ(outbox.reserved(), 3U);
  EXPECT_EQ(peer->held(), 3 * kRefusalRoom);

  // The first reply fills the share, so the second finds no room.
  outbox.push_reply({.pieces = pieces_of({4 * kMiB - 3 * kRefusalRoom}, 'a'), .is_reply = true},
                    "first refused");
  outbox.push_reply({.pieces = pieces_of({kMiB}, 'b'), .is_reply = true}, "second refused");
  EXPECT_EQ(outbox.reserved(), 1U) << "the room for the next request is still held";

  std::vector<std::string> replies;
  while (auto next = outbox.take_next()) {
    EXPECT_TRUE(next->is_reply);
    replies.push_back(next->pieces.front()->substr(0, 14));
  }
  EXPECT_THAT(replies, testing::ElementsAre(std::string(14, 'a'), "second refused"));
  EXPECT_EQ(peer->held(), kRefusalRoom);
  EXPECT_EQ(total->held(), kRefusalRoom);
}

TEST(Outbox, AReplyNoLargerThanItsRefusalGoesItselfAndARefusedOneGivesBackWhatItHeld) {
  const auto peer = std::make_shared<ByteBudget>(kMiB);
  const auto computer = std::make_shared<ByteBudget>(64 * kMiB);
  Outbox outbox({.peer = peer}, 8, 64 * kMiB);
  for (int request = 0; request < 2; ++request) {
    ASSERT_TRUE(outbox.reserve_for_next());
    outbox.promise();
  }
  // The share is full, so neither reply finds room beside its refusal's.
  ASSERT_TRUE(outbox.push_certain(message_of(kMiB - 3 * kRefusalRoom, 'f')));
  ASSERT_TRUE(outbox.reserve_for_next());

  outbox.push_reply({.pieces = pieces_of({20}, 't'), .is_reply = true}, "small refused");
  HeldBytes answer(computer, nullptr);
  ASSERT_TRUE(answer.resize(8 * kMiB));
  outbox.push_reply(
      {.pieces = pieces_of({2 * kMiB}, 'l'), .is_reply = true, .held = std::move(answer)},
      "large refused");
  EXPECT_EQ(computer->held(), 0U) << "the room of an answer that goes unsent is given back";

  std::vector<std::string> replies;
  while (auto next = outbox.take_next()) replies.push_back(next->pieces.front()->substr(0, 13));
  EXPECT_THAT(replies,
              testing::ElementsAre(std::string(13, 'f'), std::string(13, 't'), "large refused"));
}

TEST(Outbox, NoFurtherRequestIsReadWithoutRoomForItsRefusal) {
  const auto peer = std::make_shared<ByteBudget>(kMiB);
  Outbox outbox({.peer = peer}, 8, 64 * kMiB);
  ASSERT_TRUE(outbox.push_certain(message_of(kMiB - kRefusalRoom / 2)));
  EXPECT_FALSE(outbox.reserve_for_next());
  outbox.take_next();
  EXPECT_TRUE(outbox.reserve_for_next()) << "once the peer has read what waited";
}

}  // namespace
}  // namespace solvane::http
