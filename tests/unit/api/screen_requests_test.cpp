/*
 * Checks how requests from screens are shared out over a thread pool. Each ScreenRequests takes
 * two task groups, one for general requests and one for what acts on the air; windows of one
 * computer share both, so their limits count per computer. The tests hold requests on a promise,
 * wait until a limit or an order shows, post more to see what still gets through, and then
 * release. Since the work runs on other threads, results are polled with eventually().
 */
#include "api/screen_requests.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <future>

#include "api/guards.h"
#include "base/guarded.h"
#include "support/test_station.h"

namespace solvane {
namespace {

/// Requests that note when they ran; the first can be held until the test lets it go.
struct Recorder {
  Guarded<std::vector<std::string>> ran;
  std::promise<void> release;
  // Made from the promise above, so it must be declared after it.
  std::shared_future<void> released = release.get_future().share();

  void post(ScreenRequests& requests, const std::string& method, bool held = false) {
    // The task refers to this Recorder, so a test has to see its requests run before the Recorder
    // goes.
    requests.post(method, [this, method, held] {
      if (held) released.wait();
      ran.lock()->push_back(method);
    });
  }
  std::vector<std::string> order() const { return ran.copy(); }
  bool has_run(const std::string& method) const { return std::ranges::count(order(), method) > 0; }
};

/// The requests of a computer alone.
ScreenRequests alone(http::BlockingPool& pool) {
  return {std::make_shared<http::TaskGroup>(pool, kMostRequestsAtOnce),
          std::make_shared<http::TaskGroup>(pool, kMostOnAirAtOnce, http::Lane::on_air)};
}

/// Notes how many of its tasks run at once, the most seen, and how many have run.
struct Crowd {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> running = 0;
  std::atomic<std::size_t> most = 0;
  std::atomic<std::size_t> done = 0;

  http::BlockingPool::Task slow() {
    return [this] {
      const std::size_t now = ++running;
      // Raises the maximum without a lock. If another thread changes it in between, the failed
      // exchange loads the new value into seen and the loop decides again: with now at 5 and most
      // moving from 3 to 4, it retries and stores 5.
      for (std::size_t seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      released.wait();
      --running;
      // Counted last, so once done has reached the number of tasks, none of them still counts as
      // running.
      ++done;
    };
  }
};

TEST(ScreenRequests, ControlsKeepTheirOrderWhileOtherRequestsOvertake) {
  http::BlockingPool pool;
  Recorder recorder;
  {
    ScreenRequests requests = alone(pool);
    recorder.post(requests, "strip:set", /*held=*/true);
    for (const char* method : {"mix:set", "master:set", "talkover:set", "strip:solvane"}) {
      recorder.post(requests, method);
    }
    // Only whole names keep their order.
    for (const char* method : {"log:read", "STRIP:SET", "strip:setx", "mix", "strip:add"}) {
      recorder.post(requests, method);
    }
    // These five finish while the held request blocks the four controls behind it.
    EXPECT_TRUE(eventually([&] { return recorder.order().size() == 5; }));
    EXPECT_FALSE(recorder.has_run("mix:set")) << "it waits for the fader move before it";
    recorder.release.set_value();
    // Destroyed with requests still waiting: they run all the same.
  }
  // Must stop the test on failure, because the range below steps back five places from the end.
  ASSERT_TRUE(eventually([&] { return recorder.order().size() == 10; }));
  const auto order = recorder.order();
  EXPECT_THAT(
      std::vector(order.end() - 5, order.end()),
      testing::ElementsAre("strip:set", "mix:set", "master:set", "talkover:set", "strip:solvane"));
}

TEST(ScreenRequests, OneScreensControlsDoNotWaitForAnothers) {
  http::BlockingPool pool;
  Recorder first;
  Recorder second;
  ScreenRequests first_screen = alone(pool);
  ScreenRequests second_screen = alone(pool);
  first.post(first_screen, "talkover:set", /*held=*/true);
  // The same method as the held one, so only an order kept per screen lets it through.
  second.post(second_screen, "talkover:set");
  EXPECT_TRUE(eventually([&] { return second.has_run("talkover:set"); }));
  EXPECT_FALSE(first.has_run("talkover:set"));
  first.release.set_value();
  EXPECT_TRUE(eventually([&] { return first.has_run("talkover:set"); }));
}

TEST(ScreenRequests, OneComputerRunsAtMostItsShareAtOnceAndNothingOnAirWaitsForIt) {
  http::BlockingPool pool;
  const auto sockets = std::make_shared<SessionSockets>(pool);
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<std::size_t> running = 0;
  std::atomic<std::size_t> most = 0;
  std::atomic<std::size_t> done = 0;
  const auto slow = [&] {
    const std::size_t now = ++running;
    for (std::size_t seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
    }
    released.wait();
    --running;
    ++done;
  };
  // Two windows of one computer, and another computer, each on a seat of its session.
  const std::array seats{sockets->take("one"), sockets->take("one"), sockets->take("two")};
  ASSERT_TRUE(std::ranges::all_of(seats, [](const auto& seat) { return seat.has_value(); }));
  OnAirGroups for_air(pool);
  // Both windows ask for the groups of "one", so their 20 slow requests count against a single
  // limit.
  ScreenRequests window(sockets->requests("one"), for_air.of("one"));
  ScreenRequests pop_out(sockets->requests("one"), for_air.of("one"));
  ScreenRequests elsewhere(sockets->requests("two"), for_air.of("two"));
  for (int i = 0; i < 10; ++i) {
    window.post("log:read", slow);
    pop_out.post("app:boot", slow);
  }
  // The share has to be full before the next requests are posted, or their passing would prove
  // nothing.
  ASSERT_TRUE(eventually([&] { return running == kMostRequestsAtOnce; }));
  std::atomic<int> passed = 0;
  for (const char* on_air : {"strip:set", "cart:stopAll", "deck:stop", "phone:act"}) {
    pop_out.post(on_air, [&] { ++passed; });
  }
  elsewhere.post("log:read", [&] { ++passed; });
  // Four requests on the air and one from the other computer make five.
  EXPECT_TRUE(eventually([&] { return passed == 5; }))
      << "neither what acts on the air nor another computer waits for the busy one";
  EXPECT_EQ(running, kMostRequestsAtOnce);
  release.set_value();
  ASSERT_TRUE(eventually([&] { return done == 20; }));
  // The limit was reached but not passed, also while the waiting requests moved up after the
  // release.
  EXPECT_EQ(most, kMostRequestsAtOnce);
}

TEST(ScreenRequests, OneComputersRequestsOnTheAirRunAtMostTheirShareAtOnceInALaneOfTheirOwn) {
  http::BlockingPool pool;
  // Every thread for other requests taken, by pages or reports.
  Crowd pages;
  // The four beyond the limit wait in the queue, so a general thread that came free would be taken
  // at once.
  for (std::size_t i = 0; i < http::BlockingPool::kMostGeneralThreads + 4; ++i) {
    pool.post(pages.slow());
  }
  ASSERT_TRUE(eventually([&] { return pages.running == http::BlockingPool::kMostGeneralThreads; }));

  OnAirGroups on_air(pool);
  const auto group = std::make_shared<http::TaskGroup>(pool, kMostRequestsAtOnce);
  // The general group is shared by all three here; only the on-air groups differ, so those alone
  // set the two computers apart.
  ScreenRequests window(group, on_air.of("one"));
  ScreenRequests pop_out(group, on_air.of("one"));
  ScreenRequests elsewhere(group, on_air.of("two"));
  Crowd decks;
  for (int i = 0; i < 10; ++i) {
    window.post("deck:stop", decks.slow());
    pop_out.post("talkover:set", decks.slow());
  }
  ASSERT_TRUE(eventually([&] { return decks.running == kMostOnAirAtOnce; }));
  std::atomic<bool> passed = false;
  elsewhere.post("cart:fire", [&] { passed = true; });
  EXPECT_TRUE(eventually([&] { return passed.load(); }))
      << "another computer's request for the air waits neither for this one nor for the pages";
  EXPECT_EQ(decks.running, kMostOnAirAtOnce);
  decks.release.set_value();
  // The pages are still held at this point, so all 20 finish without a general thread.
  ASSERT_TRUE(eventually([&] { return decks.done == 20; }));
  EXPECT_EQ(decks.most, kMostOnAirAtOnce);
  pages.release.set_value();
  EXPECT_TRUE(
      eventually([&] { return pages.done == http::BlockingPool::kMostGeneralThreads + 4; }));
}

TEST(BootTurns, ABootBeyondItsComputersRoomWaitsWithoutAThreadUntilAnEarlierOneIsRead) {
  http::BlockingPool pool;
  // Each computer has room for 100 in total, and a boot holds its share until its turn is let go.
  const auto turns = std::make_shared<BootTurns>(pool, 100);
  std::atomic<int> asked_again = 0;
  const auto again = [&] { ++asked_again; };
  EXPECT_FALSE(turns->wait_for_any(again)) << "nothing held would make room";
  EXPECT_FALSE(turns->fits(101));

  auto first = turns->take("desk", 60, again);
  ASSERT_NE(first, nullptr);
  // The turn for "studio" is dropped at the end of this statement, before anyone waits.
  EXPECT_NE(turns->take("studio", 60, again), nullptr) << "each computer has a room of its own";
  // 60 + 60 exceeds 100, so no turn is given and the callback is kept for later.
  EXPECT_EQ(turns->take("desk", 60, again), nullptr);
  EXPECT_TRUE(turns->wait_for_any(again));
  EXPECT_EQ(asked_again, 0);

  first.reset();
  // Letting go calls both waiting callbacks, the one from the refused take and the one from
  // wait_for_any.
  EXPECT_TRUE(eventually([&] { return asked_again == 2; }));
  EXPECT_NE(turns->take("desk", 60, again), nullptr);
}

}  // namespace
}  // namespace solvane
