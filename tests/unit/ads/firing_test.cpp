/*
 * Follows a planned break from its instant in time to its mark as fired: clock changes, the log
 * entries for missed spots, and the marks that keep a break from airing twice. The marks are kept
 * both in memory, in `Commercials::fired`, and in the ads document as lists of ids by date. The
 * tests write through both and then seed a fresh `Commercials` from the document, as after a
 * restart.
 */
#include "ads/firing.h"

#include <gmock/gmock.h>

#include "support/test_station.h"

namespace solvane {
namespace {

/// Runs a test in a zone with clock changes, and puts UTC back after it.
struct InNewYork : testing::Test {
  InNewYork() { set_local_zone("America/New_York"); }
  ~InNewYork() override { set_local_zone("UTC"); }
};

// The id is made from date and time alone, such as "20260308-0230", so calling this twice with the
// same arguments gives the same break to the marking functions. Each length adds one spot; without
// lengths the break is empty.
PlannedBreak planned_at(Date date, ClockTime time, std::vector<double> lengths = {}) {
  PlannedBreak planned{
      .id = fmt::format("{}-{:02}{:02}", format_civil(date, "%Y%m%d"), time.hour, time.minute),
      .timing = "soft",
      .date = date,
      .time = time};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    planned.spots.push_back({.campaign = "c" + std::to_string(i),
                             .client_id = "cl",
                             .track_id = "t" + std::to_string(i),
                             .title = "Spot " + std::to_string(i),
                             .length = lengths[i]});
  }
  return planned;
}

bool is_fired(const Commercials& ads, std::string_view id) { return ads.fired.copy().contains(id); }

// A local time that the clock skips has no instant and gives 0. The 03:30 of that day is 07:30
// UTC. A time that occurs twice means its first occurrence, here 05:30 UTC.
TEST_F(InNewYork, BreakInstantsAcrossClockChanges) {
  // 2026-03-08: 02:00 becomes 03:00. 2026-11-01: 02:00 becomes 01:00 again.
  EXPECT_EQ(ads_break_at_ms(DateTime(2026, 3, 8, 2, 30, 0)), 0);
  EXPECT_EQ(ads_break_at_ms(DateTime(2026, 3, 8, 3, 30, 0)), 1'772'955'000'000);
  EXPECT_EQ(ads_break_at_ms(DateTime(2026, 11, 1, 1, 30, 0)), 1'793'511'000'000)
      << "the first 01:30, still in summer time";
}

TEST_F(InNewYork, MissedSpotsOfASkippedBreakAreLoggedToday) {
  const PlannedBreak skipped = planned_at(Date(2026, 3, 8), {2, 30}, {29.6, 30});
  const UnixMs now = 1'772'960'000'000;
  const auto entries = ads_missed_entries(skipped, now);
  ASSERT_EQ(entries.size(), 2);
  // The break has no instant, so the entry is dated with the current time; at 0 it would land in
  // 1970. Its "breakAt" still says 0.
  EXPECT_EQ(entries[0]["t"], now);
  EXPECT_EQ(entries[0]["ad"]["breakAt"], 0);
  // 29.6 is rounded to whole seconds.
  EXPECT_EQ(entries[0]["durationSec"], 30.0);
  // Checked separately, because an integer 30 would equal 30.0 too.
  EXPECT_TRUE(entries[0]["durationSec"].is_number_float());
  EXPECT_EQ(entries[0]["playedSec"], 0);
  EXPECT_EQ(entries[0]["status"], "missed");
  EXPECT_EQ(entries[0]["kind"], "advert");
  EXPECT_EQ(entries[0]["source"], "ad");
  EXPECT_EQ(entries[1]["ad"], Json({{"campaignId", "c1"},
                                    {"clientId", "cl"},
                                    {"breakId", "20260308-0230"},
                                    {"breakAt", 0}}));

  const PlannedBreak ordinary = planned_at(Date(2026, 3, 9), {14, 30}, {30});
  const auto logged = ads_missed_entries(ordinary, now);
  // A break with a real instant is logged at that instant, whatever the current time.
  EXPECT_EQ(logged[0]["t"], ads_break_at_ms(ordinary));
  EXPECT_EQ(logged[0]["ad"]["breakAt"], logged[0]["t"]);
}

TEST(AdsFiring, MarkingKeepsThreeDaysOfLists) {
  TestStation station;
  store_edit(*station.store, Doc::ads, [](Json& ads) {
    ads["fired"] = {{"2025-03-06", {"20250306-0615"}},
                    {"2025-03-07", {"20250307-0615"}},
                    {"2025-03-10", "not a list"}};
  });
  Commercials ads;
  // 36,000,000 ms are ten hours, so this is ten o'clock on March 10.
  const UnixMs march_10 = start_of_day(Date(2025, 3, 10)) + 36'000'000;
  EXPECT_TRUE(
      ads_mark_fired(ads, *station.store, planned_at(Date(2025, 3, 10), {6, 15}), march_10));
  EXPECT_TRUE(
      ads_mark_fired(ads, *station.store, planned_at(Date(2025, 3, 11), {6, 15}), march_10));
  // The same id a second time: false tells the caller that the break was already marked.
  EXPECT_FALSE(
      ads_mark_fired(ads, *station.store, planned_at(Date(2025, 3, 11), {6, 15}), march_10));
  // Fired again by hand: the list keeps the id once, however often it airs.
  ads_store_fired(*station.store, planned_at(Date(2025, 3, 11), {6, 15}), march_10);
  // Seen from March 10, the list of March 7 is three days old and stays, and that of March 6 goes.
  // The value that is not a list is left alone, so the mark of March 10 is held in memory only.
  EXPECT_EQ(store_get(*station.store, Doc::ads, "fired"),
            Json({{"2025-03-07", {"20250307-0615"}},
                  {"2025-03-10", "not a list"},
                  {"2025-03-11", {"20250311-0615"}}}));
  EXPECT_TRUE(is_fired(ads, "20250310-0615"));

  Commercials restarted;
  ads_seed_fired(restarted, store_get(*station.store, Doc::ads));
  EXPECT_TRUE(is_fired(restarted, "20250307-0615"));
  EXPECT_TRUE(is_fired(restarted, "20250311-0615"));
  // Its list was removed above, so the seeding cannot bring it back.
  EXPECT_FALSE(is_fired(restarted, "20250306-0615"));

  // An id already fired can be claimed only with true as the last argument; a new id needs no such
  // permission.
  EXPECT_FALSE(ads_claim_break(restarted, "20250311-0615", false));
  EXPECT_TRUE(ads_claim_break(restarted, "20250311-0615", true));
  EXPECT_TRUE(ads_claim_break(restarted, "20250312-0615", false));
}

TEST(AdsFiring, LateMinutesAsStored) {
  // 90 is brought down to 60, but the largest unsigned value takes the default 10 and is not
  // limited to 60.
  for (const auto& [stored, minutes] : std::vector<std::pair<Json, std::int64_t>>{
           {nullptr, 10},
           {12.5, 10},
           {-3, 0},
           {90, 60},
           {7, 7},
           {"5", 10},
           {std::numeric_limits<std::uint64_t>::max(), 10}}) {
    EXPECT_EQ(ads_late_minutes({{"lateMinutes", stored}}), minutes) << stored;
  }
  // 89.5 rounds up to 90 seconds. Minutes do not carry into hours: 7530 is 125 times 60 plus 30.
  EXPECT_EQ(ads_minutes_seconds(89.5), "1:30");
  EXPECT_EQ(ads_minutes_seconds(7530), "125:30");
  EXPECT_EQ(ads_minutes_seconds(0), "0:00");
}

}  // namespace
}  // namespace solvane
