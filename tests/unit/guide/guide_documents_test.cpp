#include "guide/guide_documents.h"

#include <gmock/gmock.h>

#include <atomic>
#include <future>
#include <ranges>
#include <thread>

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
  return [&runs, text](std::size_t) {
    ++runs;
    return bytes_of(text);
  };
}

TEST(SharedDocuments, ManyAskingAtOnceShareOneBuild) {
  SharedDocuments documents;
  std::atomic<int> runs = 0;
  std::atomic<int> asking = 0;
  // The build waits until every request is on its way, so that they ask while it runs.
  const SharedDocuments::Build slow = [&](std::size_t) {
    ++runs;
    while (asking < 16) std::this_thread::yield();
    return bytes_of("feed");
  };
  std::vector<std::future<http::SharedBytes>> answers;
  answers.reserve(16);
  for (int i = 0; i < 16; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      ++asking;
      return documents.get(1, "feed", slow);
    }));
  }
  const http::SharedBytes first = answers[0].get();
  for (auto& answer : answers | std::views::drop(1)) EXPECT_EQ(answer.get(), first);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(documents.builds(), 1U);
}

TEST(SharedDocuments, BuildsAgainForEachVersionAndKey) {
  SharedDocuments documents;
  std::atomic<int> runs = 0;
  const http::SharedBytes one = documents.get(1, "week", counted(runs, "a"));
  EXPECT_EQ(documents.get(1, "week", counted(runs, "b")), one);
  const http::SharedBytes other_week = documents.get(1, "next week", counted(runs, "c"));
  EXPECT_EQ(*other_week, "c");
  const http::SharedBytes changed = documents.get(2, "week", counted(runs, "d"));
  EXPECT_EQ(*changed, "d");
  EXPECT_EQ(*one, "a") << "a holder keeps the document of its version";
  // A request made from the version before builds for itself and leaves the newer one kept.
  EXPECT_EQ(*documents.get(1, "week", counted(runs, "e")), "e");
  EXPECT_EQ(documents.get(2, "week", counted(runs, "f")), changed);
  EXPECT_EQ(runs, 4);
}

TEST(SharedDocuments, ABuildWithoutRoomIsNotKept) {
  SharedDocuments documents;
  std::atomic<int> runs = 0;
  std::size_t estimate_seen = 1;
  const SharedDocuments::Build refused = [&](std::size_t estimate) {
    ++runs;
    estimate_seen = estimate;
    return http::SharedBytes();
  };
  EXPECT_EQ(documents.get(1, "feed", refused), nullptr);
  EXPECT_EQ(estimate_seen, 0U);
  EXPECT_EQ(*documents.get(1, "feed", counted(runs, "built")), "built");
  EXPECT_EQ(runs, 2);
  // The next version's first build is told what this one took.
  EXPECT_EQ(documents.get(2, "feed", refused), nullptr);
  EXPECT_EQ(estimate_seen, 5U);
}

TEST(SharedDocuments, KeepsABoundedNumberAndSizeTheLeastRecentlyAskedGoingFirst) {
  struct Case {
    std::size_t documents;
    std::size_t bytes_each;
  };
  for (const Case& c :
       {Case{SharedDocuments::kMostKept + 4, 10}, Case{4, SharedDocuments::kMostKeptBytes / 2}}) {
    SharedDocuments documents;
    std::atomic<int> runs = 0;
    const std::string text(c.bytes_each, 'x');
    for (std::size_t i = 0; i < c.documents; ++i) {
      (void)documents.get(1, fmt::format("week {}", i), counted(runs, text));
    }
    const std::string newest = fmt::format("week {}", c.documents - 1);
    (void)documents.get(1, newest, counted(runs, text));
    EXPECT_EQ(runs, static_cast<int>(c.documents)) << "the newest is kept";
    (void)documents.get(1, "week 0", counted(runs, text));
    EXPECT_EQ(runs, static_cast<int>(c.documents) + 1) << "the oldest went";
  }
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
