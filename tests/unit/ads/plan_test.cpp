/*
 * Checks how ads_build_day_plan turns the ads document, a date and a track lookup into a day's
 * breaks and their spots. Each test fills a Library, builds clock entries and campaigns as Json,
 * plans one fixed Friday and reads back times, ids, titles or lengths. A clock break that gets no
 * spot is left out, so an empty plan means that nothing was booked, not that the clock was empty.
 * Campaigns book one after another, so what an earlier one took shapes where a later one lands.
 */
#include "ads/plan.h"

#include <gmock/gmock.h>

#include <map>

namespace solvane {
namespace {

using testing::ElementsAre;

const Date kDay(2025, 3, 7);  // a Friday

/// Tracks "a" to "z" of a length each, unless the test sets its own.
struct Library {
  std::map<std::string, Track> tracks;
  Library& add(const std::string& id, double seconds, double cue_in = 0) {
    tracks[id] = Track{.id = id, .title = "Spot " + id, .duration = seconds, .cue_in = cue_in};
    return *this;
  }
  TrackLookup lookup() const {
    // The function refers to this Library instead of copying it, so the Library must outlive each
    // lookup made from it.
    return [this](const std::string& id) -> std::optional<Track> {
      const auto found = tracks.find(id);
      return found == tracks.end() ? std::nullopt : std::optional(found->second);
    };
  }
};

Json clock_entry(Json hours, int minute, Json extra = Json::object()) {
  Json entry{{"hours", std::move(hours)}, {"minute", minute}, {"maxSec", 180}};
  if (extra.is_object()) entry.update(extra);
  return entry;
}

Json campaign(std::string id, Json extra) {
  Json record{{"id", id},
              {"clientId", "cl"},
              {"spots", {"a"}},
              {"start", "2025-03-01"},
              {"end", "2025-03-31"}};
  // An extra written as {} arrives as null, not as an empty object, and update() throws on
  // anything but an object.
  if (extra.is_object()) record.update(extra);
  return record;
}

/// The times of the breaks holding a spot of the campaign.
std::vector<std::string> times_of(const DayPlan& plan, const std::string& campaign_id) {
  std::vector<std::string> times;
  for (const PlannedBreak& planned : plan) {
    for (const PlannedSpot& spot : planned.spots) {
      if (spot.campaign == campaign_id) times.push_back(format_clock_time(planned.time));
    }
  }
  return times;
}

DayPlan plan(Json breaks, Json campaigns, const Library& library) {
  return ads_build_day_plan({{"breaks", std::move(breaks)}, {"campaigns", std::move(campaigns)}},
                            kDay, library.lookup());
}

// The hashed rotation test below computes its expectation with this same function, so it would not
// notice a changed hash. This fixed value does, and such a change would alter which spots a hashed
// campaign airs.
TEST(DayPlan, RotationHashStartsFromItsOwnValue) {
  EXPECT_EQ(ads_rotation_hash("abc"), 0xE16801510DB89EFDULL);
}

// Both entries give a break at 06:15. The later one is dropped whole, not merged, so its 60 s
// limit does not replace the 180 s.
TEST(DayPlan, TheFirstClockEntryOfATimeWins) {
  Library library;
  library.add("a", 30);
  const DayPlan day = plan({clock_entry({6}, 15, {{"name", "First"}, {"timing", "hard"}}),
                            clock_entry({6}, 15, {{"name", "Second"}, {"maxSec", 60}})},
                           {campaign("c", {{"perDay", 1}})}, library);
  ASSERT_EQ(day.size(), 1);
  EXPECT_EQ(day[0].id, "20250307-0615");
  EXPECT_EQ(day[0].name, "First");
  EXPECT_EQ(day[0].timing, "hard");
  EXPECT_EQ(day[0].max_sec, 180);
}

// Days count from Monday as 0, so 4 is this Friday. A clock entry with an empty day list gives no
// break, while one without a list does. The campaign cases keep the break but leave it without a
// spot.
TEST(DayPlan, DaysOfTheClockAndOfCampaigns) {
  Library library;
  library.add("a", 30);
  const Json booked = {campaign("c", {{"perDay", 3}})};
  EXPECT_TRUE(plan({clock_entry({6}, 0, {{"days", Json::array()}})}, booked, library).empty());
  EXPECT_EQ(plan({clock_entry({6}, 0)}, booked, library).size(), 1);
  EXPECT_EQ(plan({clock_entry({6}, 0, {{"days", {4}}})}, booked, library).size(), 1);
  EXPECT_TRUE(plan({clock_entry({6}, 0, {{"days", {0, 1, 2, 3, 5, 6}}})}, booked, library).empty());
  EXPECT_TRUE(plan({clock_entry({6}, 0)}, {campaign("c", {{"days", {0}}})}, library).empty());
  EXPECT_TRUE(plan({clock_entry({6}, 0)}, {campaign("c", {{"active", false}})}, library).empty());
  EXPECT_TRUE(
      plan({clock_entry({6}, 0)}, {campaign("c", {{"end", "2025-03-06"}})}, library).empty());
  EXPECT_TRUE(plan({clock_entry({6}, 0)}, {campaign("c", {{"start", "soon"}})}, library).empty());
}

// The expected times lie in the middle of equal shares of the breaks: with 6 breaks and 3 airings,
// 0.5, 1.5 and 2.5 times 6 / 3 give the indexes 1, 3 and 5. The 09:00 to 10:30 window holds two
// breaks, and 0.5 times 2 gives index 1, which is 10:00.
TEST(DayPlan, PerDaySpreadsAiringsOverTheWindow) {
  Library library;
  library.add("a", 30);
  const Json six_breaks = {clock_entry({6, 7, 8, 9, 10, 11}, 0)};
  EXPECT_THAT(times_of(plan(six_breaks, {campaign("c", {{"perDay", 3}})}, library), "c"),
              ElementsAre("07:00", "09:00", "11:00"));
  // More airings than breaks: one a break, the rest dropped.
  EXPECT_THAT(
      times_of(plan({clock_entry({6, 7}, 0)}, {campaign("c", {{"perDay", 5}})}, library), "c"),
      ElementsAre("06:00", "07:00"));
  // A window that ends before it starts holds no break.
  EXPECT_TRUE(
      plan(six_breaks, {campaign("c", {{"from", "22:00"}, {"to", "06:00"}})}, library).empty());
  EXPECT_THAT(
      times_of(plan(six_breaks,
                    {campaign("c", {{"perDay", 1}, {"from", "09:00"}, {"to", "10:30"}})}, library),
               "c"),
      ElementsAre("10:00"));
}

// A planner that looped once for each airing asked for would not return in any useful time, so
// finishing is itself part of the check.
TEST(DayPlan, AnAbsurdNumberOfAiringsEndsInTime) {
  Library library;
  library.add("a", 30);
  const auto absurd = campaign("c", {{"perDay", std::numeric_limits<std::uint64_t>::max()}});
  // The ideal position of every airing tried is the first break, whose candidates are two.
  EXPECT_THAT(times_of(plan({clock_entry({6, 7, 8, 9}, 0)}, {absurd}, library), "c"),
              ElementsAre("06:00", "07:00"));
}

TEST(DayPlan, PerDayFillsUpToTheLimitThenOverbooks) {
  Library library;
  library.add("long", 150).add("fits", 30.4).add("over", 30.6);
  const Json breaks = {clock_entry({6, 7}, 0)};
  const auto filler = campaign("f", {{"spots", {"long"}}, {"perDay", 2}, {"priority", 1}});
  // Airing 0 of a one-a-day campaign aims at the second break, which holds 150 s.
  const auto fits = campaign("c", {{"spots", {"fits"}}, {"perDay", 1}});
  // 150 s and 30.4 s make 180.4 s, which still passes for the 180 s limit. The 30.6 s spot below
  // makes 180.6 s and does not.
  EXPECT_THAT(times_of(plan(breaks, {filler, fits}, library), "c"), ElementsAre("07:00"));
  const auto over = campaign("c", {{"spots", {"over"}}, {"perDay", 1}});
  EXPECT_THAT(times_of(plan({clock_entry({6, 7, 8}, 0)},
                            {campaign("f", {{"spots", {"long"}}, {"perDay", 3}, {"priority", 1}}),
                             campaign("c", {{"spots", {"over"}}, {"perDay", 1}})},
                            library),
                       "c"),
              ElementsAre("07:00"))
      << "every break is full: the first candidate takes it beyond its limit";
  // The filler takes the middle break, 07:00, where the other campaign aims too. The earlier
  // neighbour is tried before the later one, hence 06:00 and not 08:00.
  const Json roomy = {clock_entry({6, 7, 8}, 0)};
  EXPECT_THAT(
      times_of(
          plan(roomy, {campaign("f", {{"spots", {"long"}}, {"perDay", 1}, {"priority", 1}}), over},
               library),
          "c"),
      ElementsAre("06:00"))
      << "the 07:00 break is too full by 0.1 s, so the next candidate takes it";
}

TEST(DayPlan, SequentialAndHashedRotation) {
  Library library;
  library.add("a", 30).add("b", 30).add("c", 30);
  const Json breaks = {clock_entry({6, 7}, 0)};
  const auto titles = [](const DayPlan& day) {
    std::vector<std::string> found;
    for (const auto& planned : day) found.push_back(planned.spots.at(0).title);
    return found;
  };
  // Five days after the start, with two airings a day: (0 + 10) mod 3 and (1 + 10) mod 3.
  const auto sequential =
      campaign("k", {{"spots", {"a", "b", "c"}}, {"perDay", 2}, {"start", "2025-03-02"}});
  EXPECT_THAT(titles(plan(breaks, {sequential}, library)), ElementsAre("Spot b", "Spot c"));
  // The hash covers the date, the campaign id and the airing's number, so even a "random" rotation
  // gives the same spots whenever the same day is planned again.
  const auto hashed =
      campaign("k", {{"spots", {"a", "b", "c"}}, {"perDay", 2}, {"rotation", "random"}});
  const std::vector<std::string> spots{"a", "b", "c"};
  EXPECT_THAT(titles(plan(breaks, {hashed}, library)),
              ElementsAre("Spot " + spots[ads_rotation_hash("2025-03-07k0") % 3],
                          "Spot " + spots[ads_rotation_hash("2025-03-07k1") % 3]));
}

// The campaign starts six days before kDay, so with three airings a day the first takes index (0 +
// 18) mod 2 = 0, the missing spot, and the rest are given up. With two times a day, 06:00 takes (0
// + 12) mod 2 = 0 and is skipped, and 07:00 takes index 1, which is "a".
TEST(DayPlan, ASpotMissingFromTheLibrary) {
  Library library;
  library.add("a", 30);
  const Json breaks = {clock_entry({6, 7, 8}, 0)};
  EXPECT_TRUE(
      plan(breaks, {campaign("c", {{"spots", {"gone", "a"}}, {"perDay", 3}})}, library).empty())
      << "a perDay campaign stops at the first airing whose spot is missing";
  EXPECT_THAT(times_of(plan(breaks,
                            {campaign("c", {{"spots", {"gone", "a"}},
                                            {"mode", "times"},
                                            {"times", {"06:00", "07:00"}}})},
                            library),
                       "c"),
              ElementsAre("07:00"))
      << "a times campaign skips only that time";
}

TEST(DayPlan, TimesGoToTheNearestBreakOrBookOne) {
  Library library;
  library.add("a", 30);
  const auto times = [](Json list, bool exact = false) {
    return campaign("t", {{"mode", "times"}, {"times", std::move(list)}, {"exact", exact}});
  };
  // Both breaks are 3 minutes from 10:00, so this settles the tie: the earlier one wins.
  const Json around_ten = {clock_entry({9}, 57), clock_entry({10}, 3)};
  EXPECT_THAT(times_of(plan(around_ten, {times({"10:00"})}, library), "t"), ElementsAre("09:57"));

  // A break 4 minutes away is too far, so the spot gets one of its own, told apart by the x that
  // ends its id.
  const DayPlan booked = plan({clock_entry({10}, 0)}, {times({"10:04"})}, library);
  ASSERT_EQ(booked.size(), 1);
  EXPECT_EQ(booked[0].id, "20250307-1004x");
  EXPECT_EQ(booked[0].name, "Booked spot");
  EXPECT_EQ(booked[0].timing, "soft");
  EXPECT_EQ(booked[0].max_sec, 600);

  const DayPlan exact_off = plan({clock_entry({10}, 0)}, {times({"10:01"}, true)}, library);
  ASSERT_EQ(exact_off.size(), 1) << "the 10:00 break keeps no spot and is not in the plan";
  EXPECT_EQ(exact_off[0].id, "20250307-1001x");
  EXPECT_EQ(exact_off[0].timing, "hard");

  // An exact time that meets a clock break uses it and turns it hard, though the clock entry names
  // no timing.
  const DayPlan exact_on = plan({clock_entry({10}, 0)}, {times({"10:00"}, true)}, library);
  ASSERT_EQ(exact_on.size(), 1);
  EXPECT_EQ(exact_on[0].id, "20250307-1000");
  EXPECT_EQ(exact_on[0].timing, "hard");
}

TEST(DayPlan, BookedBreaksTakeTheirPlaceInTimeAndLaterCampaignsUseThem) {
  Library library;
  library.add("a", 30);
  // The first campaign adds 09:00 before the second one books, which then finds three breaks for
  // its three airings. In the other order it would have found two.
  const DayPlan day =
      plan({clock_entry({6, 12}, 0)},
           {campaign("t", {{"mode", "times"}, {"times", {"09:00"}}, {"priority", 1}}),
            campaign("p", {{"perDay", 3}})},
           library);
  std::vector<std::string> ids;
  for (const auto& planned : day) ids.push_back(planned.id);
  EXPECT_THAT(ids, ElementsAre("20250307-0600", "20250307-0900x", "20250307-1200"));
  EXPECT_THAT(times_of(day, "p"), ElementsAre("06:00", "09:00", "12:00"));
}

// "y" is listed second but has the lowest number, so it airs first. "x" and "z" tie and keep their
// order, which an unstable sort could break.
TEST(DayPlan, SpotsAirByPriorityThenBookingOrder) {
  Library library;
  library.add("a", 10).add("b", 10).add("c", 10);
  const auto at_six = [](std::string id, std::string spot, int priority) {
    return campaign(std::move(id), {{"spots", {std::move(spot)}},
                                    {"mode", "times"},
                                    {"times", {"06:00"}},
                                    {"priority", priority}});
  };
  // Campaigns book by priority, so give them one: the later spot of equal priority stays later.
  const DayPlan day =
      plan({clock_entry({6}, 0)}, {at_six("x", "a", 5), at_six("y", "b", 1), at_six("z", "c", 5)},
           library);
  ASSERT_EQ(day.size(), 1);
  std::vector<std::string> order;
  for (const auto& spot : day[0].spots) order.push_back(spot.campaign);
  EXPECT_THAT(order, ElementsAre("y", "x", "z"));
}

TEST(DayPlan, SpotLengthFromTheCueInPoint) {
  Library library;
  library.add("a", 31, 0.5).add("b", 1.2, 0.5);
  // The lengths are 31 - 0.5 = 30.5 s, and 1.2 - 0.5 = 0.7 s raised to 1 s.
  const DayPlan day = plan({clock_entry({6, 7}, 0)},
                           {campaign("c", {{"spots", {"a", "b"}}, {"perDay", 2}})}, library);
  ASSERT_EQ(day.size(), 2);
  EXPECT_DOUBLE_EQ(day[0].spots[0].length, 30.5);
  EXPECT_DOUBLE_EQ(day[1].spots[0].length, 1) << "never shorter than a second";
}

TEST(DayPlan, MalformedDocumentsGiveWhatTheyCan) {
  Library library;
  library.add("a", 30);
  EXPECT_TRUE(ads_build_day_plan(nullptr, kDay, library.lookup()).empty());
  EXPECT_TRUE(plan("breaks", {campaign("c", {})}, library).empty());
  // Of these hours only 6 is a whole number from 0 to 23, and the bad ones do not cost the entry
  // its good one. The 5 is no object and the text "6" is no list, so those entries give nothing.
  // Nine airings then find one break.
  EXPECT_EQ(plan({clock_entry({6, -1, 24, "7", 7.5}, 0), 5, clock_entry("6", 0)},
                 {campaign("c", {{"perDay", 9}}), "campaign"}, library)
                .size(),
            1);
}

}  // namespace
}  // namespace solvane
