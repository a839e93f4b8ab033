/*
 * Checks that callers who ask a BuiltOnce for the same version share one built text. The builders
 * block on a promise, so a test can make more requests while a build is still under way. One test
 * has callers that wait for the build, the other has one that passes a wake callback and gets its
 * answer at once.
 */
#include "base/built_once.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace solvane {
namespace {

TEST(BuiltOnce, ManyWhoAskAtOnceShareOneTextUntilTheVersionChanges) {
  BuiltOnce once;
  std::atomic<int> builds = 0;
  std::promise<void> release;
  const auto released = release.get_future().share();
  const auto build = [&](std::size_t) {
    ++builds;
    released.wait();
    return std::make_shared<const std::string>("listing");
  };
  std::vector<std::future<BuiltOnce::Text>> asked;
  for (int i = 0; i < 8; ++i) {
    asked.push_back(std::async(std::launch::async, [&] { return once.get(1, build); }));
  }
  // A thread that starts after this still shares the text, since the futures of those before it
  // hold it.
  release.set_value();
  std::vector<BuiltOnce::Text> texts;
  for (auto& text : asked) texts.push_back(text.get());
  EXPECT_EQ(builds, 1);
  for (const auto& text : texts) EXPECT_EQ(text, texts.front());

  // A newer version is built anew, told the size of the last.
  std::size_t told = 0;
  auto newer = once.get(2, [&](std::size_t last_size) {
    told = last_size;
    return std::make_shared<const std::string>("newer");
  });
  EXPECT_EQ(*newer, "newer");
  EXPECT_EQ(told, 7U);
  EXPECT_EQ(once.get(2, build), newer) << "held, so not built again";
  // It is kept only while someone holds it, not for ever.
  newer.reset();
  // The null can come from this builder alone, which shows that version 2 was built again.
  EXPECT_EQ(once.get(2, [](std::size_t) { return nullptr; }), nullptr);
}

TEST(BuiltOnce, OneWhoFindsABuildUnderWayIsNotHeldAndGoesOnOnceItIsMade) {
  BuiltOnce once;
  std::promise<void> started;
  std::promise<void> release;
  auto building = std::async(std::launch::async, [&] {
    return once.get(1, [&](std::size_t) {
      started.set_value();
      release.get_future().wait();
      return std::make_shared<const std::string>("listing");
    });
  });
  started.get_future().wait();

  std::atomic<int> woken = 0;
  const auto never = [](std::size_t) -> BuiltOnce::Text { throw std::logic_error("built twice"); };
  EXPECT_EQ(once.get(1, never, [&] { ++woken; }), std::nullopt) << "told at once, not held";
  EXPECT_EQ(woken, 0);
  release.set_value();
  const BuiltOnce::Text built = building.get();
  // Read right after the builder's get returns, so the wake has to come before that.
  EXPECT_EQ(woken, 1) << "woken once it was made";
  EXPECT_EQ(once.get(1, never, [] {}), built) << "and then given the one text";
}

}  // namespace
}  // namespace solvane
