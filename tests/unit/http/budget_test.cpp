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

TEST(ByteBudget, AShareTakesFromEveryBudgetItNestsIn) {
  // The output budget, the paired computers' share within it, and each computer's within that.
  struct Case {
    const char* full;
    std::size_t total_held;
    std::size_t paired_held;
  };
  for (const Case c :
       {Case{"the paired computers' share", 0, 6 * kMiB}, Case{"the total", 9 * kMiB, 0}}) {
    const auto total = std::make_shared<ByteBudget>(10 * kMiB);
    const auto paired = std::make_shared<ByteBudget>(8 * kMiB, total);
    PeerBudgets computers(4 * kMiB, paired);
    HeldBytes elsewhere(total, nullptr);
    ASSERT_TRUE(elsewhere.resize(c.total_held));
    // Two other computers, each within its own share.
    HeldBytes others(computers.of("another computer"), computers.of("a third computer"));
    ASSERT_TRUE(others.resize(c.paired_held / 2));

    HeldBytes own(computers.of("this computer"), nullptr);
    EXPECT_FALSE(own.resize(3 * kMiB)) << "its own share has room, " << c.full << " has not";
    EXPECT_EQ(computers.of("this computer")->held(), 0u) << c.full;
    EXPECT_EQ(paired->held(), c.paired_held) << c.full;
    EXPECT_EQ(total->held(), c.total_held + c.paired_held) << c.full;

    ASSERT_TRUE(own.resize(kMiB)) << c.full;
    EXPECT_EQ(total->held(), c.total_held + c.paired_held + kMiB) << c.full;
    own.resize(0);
    others.resize(0);
    EXPECT_EQ(paired->held(), 0u) << c.full;
    EXPECT_EQ(total->held(), c.total_held) << c.full;
  }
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
