// What is built for one peer takes its room before it is built.

#include "http/budget.h"

#include <gmock/gmock.h>

namespace solvane::http {
namespace {

constexpr std::size_t kMiB = 1 << 20;

TEST(ShareMade, TakesTheEstimateBeforeBuildingAndKeepsTheRealSize) {
  const auto total = std::make_shared<ByteBudget>(100 * kMiB);
  const auto peer = std::make_shared<ByteBudget>(10 * kMiB);
  std::size_t held_while_made = 0;
  const SharedBytes made = share_made(HeldBytes(total, peer), 8 * kMiB, [&] {
    held_while_made = peer->held();
    return std::string(kMiB, 'x');
  });
  ASSERT_TRUE(made);
  EXPECT_EQ(held_while_made, 8 * kMiB);
  EXPECT_EQ(peer->held(), kMiB);
  EXPECT_EQ(total->held(), kMiB);

  // Beside what the first holds, the peer's share has no room for another such estimate: nothing
  // is built.
  bool built = false;
  EXPECT_FALSE(share_made(HeldBytes(total, peer), 10 * kMiB, [&] {
    built = true;
    return std::string();
  }));
  EXPECT_FALSE(built);
  EXPECT_EQ(total->held(), kMiB);
}

TEST(CountedText, TakesItsRoomBeforeItGrowsAndStopsWhereTheBudgetDoes) {
  const auto peer = std::make_shared<ByteBudget>(4 * kMiB);
  CountedText text(HeldBytes(peer, nullptr), kMiB);
  EXPECT_EQ(peer->held(), kMiB);
  const std::string piece(kMiB / 2, 'x');
  for (int i = 0; i < 3; ++i) text += piece;
  EXPECT_TRUE(text.ok());
  // Grown to twice its first room, with that room taken before it grew.
  EXPECT_EQ(peer->held(), 2 * kMiB);
  for (int i = 0; i < 8; ++i) text += piece;
  EXPECT_FALSE(text.ok());
  EXPECT_LE(text.size(), 4 * kMiB);
  EXPECT_FALSE(std::move(text).share());
  EXPECT_EQ(peer->held(), 0);

  CountedText small(HeldBytes(peer, nullptr), 16);
  small += "[1,2]";
  const SharedBytes shared = std::move(small).share();
  ASSERT_TRUE(shared);
  EXPECT_EQ(*shared, "[1,2]");
  EXPECT_EQ(peer->held(), 5);
}

}  // namespace
}  // namespace solvane::http
