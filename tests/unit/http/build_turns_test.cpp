#include "http/build_turns.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

namespace solvane::http {
namespace {

/// Waiters that keep their turns until told, and say in which order they got them.
struct Builds {
  Builds() = default;
  Builds(const Builds&) = delete;
  Builds& operator=(const Builds&) = delete;
  /// Gives back the turns still held, each of which may start another that waits, so that none
  /// starts while the map is taken apart.
  ~Builds() {
    while (!turns.empty()) finish(turns.begin()->first);
  }

  BuildTurns::Waiter waiter(int id, const std::shared_ptr<bool>& wanted = nullptr) {
    return {.wanted = [wanted] { return !wanted || *wanted; },
            .go =
                [this, id](BuildTurns::Turn turn) {
                  started.push_back(id);
                  turns.emplace(id, std::move(turn));
                }};
  }
  /// Its turn passes on, which may start another while the map is left alone.
  void finish(int id) {
    const auto found = turns.find(id);
    BuildTurns::Turn turn = std::move(found->second);
    turns.erase(found);
    turn.reset();
  }

  std::vector<int> started;
  std::map<int, BuildTurns::Turn> turns;
};

TEST(BuildTurns, BuildsAFewAtOnceAndTheRestInTheOrderAsked) {
  BuildTurns turns(2, 10);
  Builds builds;
  for (int id = 1; id <= 5; ++id) EXPECT_TRUE(turns.ask("a", builds.waiter(id)));
  EXPECT_EQ(builds.started, (std::vector<int>{1, 2}));
  EXPECT_EQ(turns.waiting("a"), 3);
  // Another peer does not wait behind this one's.
  EXPECT_TRUE(turns.ask("b", builds.waiter(10)));
  EXPECT_EQ(builds.started, (std::vector<int>{1, 2, 10}));
  builds.finish(2);
  builds.finish(1);
  EXPECT_EQ(builds.started, (std::vector<int>{1, 2, 10, 3, 4}));
  builds.finish(3);
  builds.finish(4);
  builds.finish(5);
  EXPECT_EQ(builds.started, (std::vector<int>{1, 2, 10, 3, 4, 5}));
  EXPECT_EQ(turns.waiting("a"), 0);
  // All given back: the peer has its turns again.
  EXPECT_TRUE(turns.ask("a", builds.waiter(6)));
  EXPECT_TRUE(turns.ask("a", builds.waiter(7)));
  EXPECT_EQ(builds.started.back(), 7);
}

TEST(BuildTurns, RefusesPastTheQueuesBound) {
  BuildTurns turns(1, 2);
  Builds builds;
  EXPECT_TRUE(turns.ask("a", builds.waiter(1)));
  EXPECT_TRUE(turns.ask("a", builds.waiter(2)));
  EXPECT_TRUE(turns.ask("a", builds.waiter(3)));
  EXPECT_FALSE(turns.ask("a", builds.waiter(4)));
  builds.finish(1);
  EXPECT_TRUE(turns.ask("a", builds.waiter(5)));
  EXPECT_EQ(turns.waiting("a"), 2);
}

TEST(BuildTurns, APeerGoneBeforeItsTurnFreesItsPlaceAndIsPassedOver) {
  BuildTurns turns(1, 2);
  Builds builds;
  const auto second = std::make_shared<bool>(true);
  const auto third = std::make_shared<bool>(true);
  EXPECT_TRUE(turns.ask("a", builds.waiter(1)));
  EXPECT_TRUE(turns.ask("a", builds.waiter(2, second)));
  EXPECT_TRUE(turns.ask("a", builds.waiter(3, third)));
  *third = false;
  EXPECT_EQ(turns.waiting("a"), 1);
  // Its place in the queue is free for the next one that asks.
  EXPECT_TRUE(turns.ask("a", builds.waiter(4)));
  *second = false;
  builds.finish(1);
  EXPECT_EQ(builds.started, (std::vector<int>{1, 4}));
  builds.finish(4);
  EXPECT_EQ(turns.waiting("a"), 0);
  EXPECT_TRUE(turns.ask("a", builds.waiter(5)));
  EXPECT_EQ(builds.started, (std::vector<int>{1, 4, 5}));
}

}  // namespace
}  // namespace solvane::http
