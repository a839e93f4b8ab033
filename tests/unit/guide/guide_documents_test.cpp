#include "guide/guide_documents.h"

#include <gmock/gmock.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "base/text.h"
#include "guide/guide.h"
#include "support/in_zone.h"

namespace solvane {
namespace {

using testing::HasSubstr;

http::SharedBytes bytes_of(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

/// A build that counts how often it ran and gives `text`.
SharedDocuments::Build counted(std::atomic<int>& runs, std::string text) {
  return [&runs, text] {
    ++runs;
    return bytes_of(text);
  };
}

/// Waits for the document on the calling thread.
http::SharedBytes fetch(SharedDocuments& documents, std::uint64_t version, const std::string& key,
                        SharedDocuments::Build build, const std::string& network = "10.0.0.0") {
  const auto answer = std::make_shared<std::promise<http::SharedBytes>>();
  auto document = answer->get_future();
  documents.get(version, key, network, std::move(build),
                [answer](http::SharedBytes built) { answer->set_value(std::move(built)); });
  return document.get();
}

/// Answers that have come, by the order in which they were asked for.
struct Answers {
  SharedDocuments::Done next() {
    const std::size_t index = asked++;
    return [this, index](http::SharedBytes document) {
      const std::lock_guard lock(mutex);
      given[index] = std::move(document);
      came.notify_all();
    };
  }
  /// Whether answer `index` comes within the patience of a test.
  bool has(std::size_t index) {
    std::unique_lock lock(mutex);
    return came.wait_for(lock, 20s, [&] { return given.contains(index); });
  }
  bool has_now(std::size_t index) {
    const std::lock_guard lock(mutex);
    return given.contains(index);
  }
  http::SharedBytes take(std::size_t index) {
    const std::lock_guard lock(mutex);
    return std::exchange(given[index], nullptr);
  }

  std::size_t asked = 0;
  std::mutex mutex;
  std::condition_variable came;
  std::map<std::size_t, http::SharedBytes> given;
};

/// A build that does not end until it is let go.
struct HeldBuild {
  SharedDocuments::Build build(std::string text) {
    return [this, text] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      return bytes_of(text);
    };
  }
  bool reaches(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return started >= wanted; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool released = false;
};

std::size_t thread_count() {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)task;
    ++count;
  }
  return count;
}

TEST(SharedDocuments, ManyAskingAtOnceShareOneBuildAndWaitWithoutAThread) {
  HeldBuild slow;
  Answers answers;
  SharedDocuments documents;
  const std::size_t threads = thread_count();
  // Each ask returns at once; none of them waits on a thread of its own while the build runs.
  for (int i = 0; i < 200; ++i)
    documents.get(1, "feed", "10.0.0.0", slow.build("feed"), answers.next());
  ASSERT_TRUE(slow.reaches(1));
  EXPECT_FALSE(answers.has_now(0));
  EXPECT_LE(thread_count(), threads);
  slow.release();
  ASSERT_TRUE(answers.has(199));
  const http::SharedBytes first = answers.take(0);
  for (std::size_t i = 1; i < 200; ++i) EXPECT_EQ(answers.take(i), first);
  EXPECT_EQ(documents.builds(), 1U);
}

TEST(SharedDocuments, BuildsAgainForEachVersionAndKey) {
  std::atomic<int> runs = 0;
  SharedDocuments documents;
  const http::SharedBytes one = fetch(documents, 1, "week", counted(runs, "a"));
  EXPECT_EQ(fetch(documents, 1, "week", counted(runs, "b")), one);
  const http::SharedBytes other_week = fetch(documents, 1, "next week", counted(runs, "c"));
  EXPECT_EQ(*other_week, "c");
  const http::SharedBytes changed = fetch(documents, 2, "week", counted(runs, "d"));
  EXPECT_EQ(*changed, "d");
  EXPECT_EQ(*one, "a") << "a holder keeps the document of its version";
  // A request made from the version before builds for itself and leaves the newer one kept.
  EXPECT_EQ(*fetch(documents, 1, "week", counted(runs, "e")), "e");
  EXPECT_EQ(fetch(documents, 2, "week", counted(runs, "f")), changed);
  EXPECT_EQ(runs, 4);
}

TEST(SharedDocuments, ABuildWithoutRoomIsNotKept) {
  std::atomic<int> runs = 0;
  const SharedDocuments::Build refused = [&] {
    ++runs;
    return http::SharedBytes();
  };
  SharedDocuments documents;
  EXPECT_EQ(fetch(documents, 1, "feed", refused), nullptr) << "nothing held that could make room";
  EXPECT_EQ(*fetch(documents, 1, "feed", counted(runs, "built")), "built");
  EXPECT_EQ(runs, 2);
}

TEST(SharedDocuments, ABuildThatFoundNoRoomIsAnsweredOnceRoomComesBackFromElsewhere) {
  const auto budget = std::make_shared<http::ByteBudget>(100);
  std::mutex mutex;
  std::condition_variable tried;
  int refusals = 0;
  const auto within_budget = [&](std::string text) -> SharedDocuments::Build {
    return [&, text] {
      auto made = http::share_made(budget, text.size(), [&] { return text; });
      const std::lock_guard lock(mutex);
      if (!made) ++refusals;
      tried.notify_all();
      return made;
    };
  };
  Answers answers;
  // Declared after all that its builds and answers use, so that its builders stop before it goes:
  // a build tried again once room came may still run as the test ends.
  SharedDocuments documents;
  // Held by a reader: nothing of the documents' own will go and give room back. (One that nobody
  // reads would give way to the build, and with no document left it would be answered at once.)
  const http::SharedBytes read = fetch(documents, 1, "kept", within_budget("kept"));
  ASSERT_NE(read, nullptr);
  // The rest of the budget is held for a while by what the studio sends others.
  http::HeldBytes others(budget, nullptr);
  ASSERT_TRUE(others.resize(96));
  documents.get(1, "week", "10.0.0.0", within_budget(std::string(50, 'w')), answers.next());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(tried.wait_for(lock, 20s, [&] { return refusals > 0; }));
  }
  others.resize(0);
  ASSERT_TRUE(answers.has(0)) << "it waits for room, not for one of the documents to go";
  const http::SharedBytes answer = answers.take(0);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->size(), 50U);
}

TEST(SharedDocuments, WhatTheCacheKeepsForNobodyGivesWayToABuildWithoutRoom) {
  // Strangers' share, with room for two documents, whatever network asks.
  const auto strangers = std::make_shared<http::ByteBudget>(100);
  const auto within_share = [&](std::size_t size) -> SharedDocuments::Build {
    return [&, size] {
      return http::share_made(strangers, size, [&] { return std::string(size, 'd'); });
    };
  };
  Answers answers;
  SharedDocuments documents;
  for (int week = 0; week < 2; ++week) {
    EXPECT_NE(fetch(documents, 1, fmt::format("week {}", week), within_share(50),
                    fmt::format("10.0.{}.0", week)),
              nullptr);
  }
  EXPECT_EQ(strangers->held(), 100U) << "both kept, read by nobody";
  documents.get(1, "week 2", "10.0.2.0", within_share(50), answers.next());
  ASSERT_TRUE(answers.has(0));
  ASSERT_NE(answers.take(0), nullptr);
  EXPECT_LE(strangers->held(), 100U);
}

TEST(SharedDocuments, KeepsABoundedNumberAndSizeTheLeastRecentlyAskedGoingFirst) {
  struct Case {
    std::size_t documents;
    std::size_t bytes_each;
  };
  for (const Case& c :
       {Case{SharedDocuments::kMostKept + 4, 10}, Case{4, SharedDocuments::kMostKeptBytes / 2}}) {
    std::atomic<int> runs = 0;
    SharedDocuments documents;
    const std::string text(c.bytes_each, 'x');
    for (std::size_t i = 0; i < c.documents; ++i) {
      // From networks of their own, so that no network's share is what lets them go.
      (void)fetch(documents, 1, fmt::format("week {}", i), counted(runs, text),
                  fmt::format("{}", i));
    }
    const std::string newest = fmt::format("week {}", c.documents - 1);
    (void)fetch(documents, 1, newest, counted(runs, text));
    EXPECT_EQ(runs, static_cast<int>(c.documents)) << "the newest is kept";
    (void)fetch(documents, 1, "week 0", counted(runs, text));
    EXPECT_EQ(runs, static_cast<int>(c.documents) + 1) << "the oldest went";
  }
}

TEST(SharedDocuments, ADocumentStillHeldIsSharedAfterItLeftTheCache) {
  std::atomic<int> runs = 0;
  SharedDocuments documents;
  const http::SharedBytes held = fetch(documents, 1, "week 0", counted(runs, "first"));
  for (std::size_t i = 1; i <= SharedDocuments::kMostKept + 2; ++i) {
    (void)fetch(documents, 1, fmt::format("week {}", i), counted(runs, "other"),
                fmt::format("{}", i));
  }
  EXPECT_EQ(fetch(documents, 1, "week 0", counted(runs, "again")), held);
  EXPECT_EQ(runs, static_cast<int>(SharedDocuments::kMostKept) + 3);
}

TEST(SharedDocuments, ANetworkHoldsNoMoreThanItsShareOfDocuments) {
  std::atomic<int> runs = 0;
  std::vector<http::SharedBytes> held;
  Answers answers;
  SharedDocuments documents;
  for (std::size_t i = 0; i < SharedDocuments::kMostPerNetwork; ++i) {
    held.push_back(fetch(documents, 1, fmt::format("week {}", i), counted(runs, "a"), "crowd"));
  }
  documents.get(1, "one more", "crowd", counted(runs, "b"), answers.next());
  // Another network is not held up by it, and the crowd still gets what is built already.
  EXPECT_EQ(*fetch(documents, 1, "another's", counted(runs, "c"), "listener"), "c");
  EXPECT_EQ(fetch(documents, 1, "week 0", counted(runs, "d"), "crowd"), held[0]);
  EXPECT_FALSE(answers.has_now(0));
  EXPECT_EQ(runs, static_cast<int>(SharedDocuments::kMostPerNetwork) + 1);
  // Once every holder of one of the crowd's documents has let it go, the next is built.
  held.pop_back();
  ASSERT_TRUE(answers.has(0));
  EXPECT_EQ(*answers.take(0), "b");
}

TEST(SharedDocuments, AnotherNetworksBuildWaitsBehindOneOfTheCrowdsNotAllOfThem) {
  HeldBuild running;
  HeldBuild queued;
  Answers answers;
  SharedDocuments documents;
  for (int i = 0; i < 2; ++i) {
    documents.get(1, fmt::format("busy {}", i), "crowd", running.build("x"), answers.next());
  }
  ASSERT_TRUE(running.reaches(2)) << "every builder busy";
  for (int i = 0; i < 4; ++i) {
    documents.get(1, fmt::format("crowd {}", i), "crowd", queued.build("x"), answers.next());
  }
  documents.get(
      1, "listener", "listener", [] { return bytes_of("mine"); }, answers.next());
  running.release();
  // The crowd's next builds do not end until let go: the listener's is built beside them.
  ASSERT_TRUE(answers.has(6));
  EXPECT_EQ(*answers.take(6), "mine");
  queued.release();
  for (std::size_t i = 0; i < 6; ++i) ASSERT_TRUE(answers.has(i));
}

constexpr UnixMs kHour = 3'600'000;

TEST(GuideDocuments, AWeekIsKeptForItsMondayAndTheFeedForTheHour) {
  InZone zone("UTC");
  const auto schedule = std::make_shared<const Schedule>(Schedule{
      {event_from_json(
          json_literal(
              R"({"id":"a","name":"Morning","repeat":"daily","time":"07:00","startDate":"2026-01-01"})"),
          0)},
      1});
  const auto budget = std::make_shared<http::ByteBudget>(std::size_t{1} << 30);
  GuideDocuments guides;
  const UnixMs wednesday = local_ms(2026, 6, 3, 12);
  const auto get = [&](GuideAsk ask, UnixMs now) { return guides.get(schedule, ask, now, budget); };

  const http::SharedBytes week = get({.form = GuideForm::week}, wednesday);
  EXPECT_EQ(json_parse(*week).value(), guide_week(schedule->events, 0, wednesday));
  EXPECT_EQ(get({.form = GuideForm::week}, wednesday + 3 * 24 * kHour), week) << "Saturday";
  EXPECT_EQ(get({.form = GuideForm::week, .week = -1}, wednesday + 7 * 24 * kHour), week);
  EXPECT_NE(get({.form = GuideForm::week, .week = 1}, wednesday), week);

  const http::SharedBytes page = get({.form = GuideForm::page, .station_name = "One"}, wednesday);
  EXPECT_THAT(*page, HasSubstr("<h1>One</h1>"));
  EXPECT_EQ(get({.form = GuideForm::page, .station_name = "One"}, wednesday), page);
  EXPECT_THAT(*get({.form = GuideForm::page, .station_name = "Two"}, wednesday),
              HasSubstr("<h1>Two</h1>"));
  EXPECT_THAT(*get({.form = GuideForm::print, .station_name = "One"}, wednesday),
              HasSubstr("window.print()"));

  const http::SharedBytes feed = get({.form = GuideForm::feed}, wednesday + 59 * 60'000);
  EXPECT_EQ(*feed, guide_ics(schedule->events, "", wednesday));
  EXPECT_EQ(get({.form = GuideForm::feed}, wednesday + 1), feed);
  EXPECT_NE(get({.form = GuideForm::feed}, wednesday + kHour), feed) << "the next hour";

  // However often it is asked for, a document counts once in what peers have not read.
  const std::size_t held = budget->held();
  for (int i = 0; i < 5; ++i) (void)get({.form = GuideForm::feed}, wednesday + kHour);
  EXPECT_EQ(budget->held(), held);
}

TEST(GuideDocuments, ADocumentTakesItsRoomBeforeItsFirstBuild) {
  InZone zone("UTC");
  std::vector<Event> events;
  for (int i = 0; i < 20; ++i) {
    events.push_back(event_from_json(
        json_literal(fmt::format(
            R"({{"id":"e{}","name":"Show <{}>","host":"Host","description":"About \"it\"","repeat":"daily","time":"{:02}:00","startDate":"2026-01-01"}})",
            i, i, i)),
        0));
  }
  const auto schedule = std::make_shared<const Schedule>(Schedule{events, 1});
  const UnixMs now = local_ms(2026, 6, 3, 12);
  for (const GuideForm form : {GuideForm::week, GuideForm::page, GuideForm::feed}) {
    const std::size_t estimate = guide_estimate(events, form);
    GuideDocuments guides;
    const auto short_of_it = std::make_shared<http::ByteBudget>(estimate - 1);
    EXPECT_EQ(guides.get(schedule, {.form = form}, now, short_of_it), nullptr)
        << "refused before it is built, though what it makes would fit";
    EXPECT_EQ(short_of_it->held(), 0U);
    const auto enough = std::make_shared<http::ByteBudget>(estimate);
    const http::SharedBytes built = guides.get(schedule, {.form = form}, now, enough);
    ASSERT_NE(built, nullptr);
    EXPECT_LE(built->size(), estimate);
    EXPECT_GT(built->size(), estimate / 4) << "an estimate near what it makes";
  }
}

TEST(GuideDocuments, NothingIsBuiltWithoutRoomForIt) {
  InZone zone("UTC");
  const auto schedule = std::make_shared<const Schedule>(Schedule{{}, 1});
  GuideDocuments guides;
  const UnixMs now = local_ms(2026, 6, 3, 12);
  const auto small = std::make_shared<http::ByteBudget>(100);
  EXPECT_EQ(guides.get(schedule, {.form = GuideForm::feed}, now, small), nullptr);
  EXPECT_EQ(small->held(), 0U);
  const auto roomy = std::make_shared<http::ByteBudget>(1 << 20);
  EXPECT_THAT(*guides.get(schedule, {.form = GuideForm::feed}, now, roomy),
              HasSubstr("BEGIN:VCALENDAR"));
}

}  // namespace
}  // namespace solvane
