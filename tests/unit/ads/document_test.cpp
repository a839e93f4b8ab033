/*
 * Pins down how advert data is cleaned before it is stored or used: clock times, dates, breaks,
 * campaigns, clients and late minutes. The cases hand in raw JSON with wrong types, numbers out of
 * range and stray spaces, and compare the record that comes back. Two rules recur: a value of the
 * wrong type takes the default, while a whole number out of range moves to the nearest limit.
 */
#include "ads/document.h"

#include <gmock/gmock.h>

#include <limits>

#include "store/documents.h"

namespace solvane {
namespace {

using testing::ElementsAre;

// Passed in as today, so the default dates do not depend on the clock: a campaign starts on this
// day and ends 30 days later, on 2025-04-09.
const Date kToday(2025, 3, 10);

TEST(AdsDocument, ClockTimesAndDates) {
  EXPECT_EQ(ads_read_clock_time(" 7:05 "), (ClockTime{7, 5}));
  EXPECT_EQ(ads_read_clock_time("23:59"), (ClockTime{23, 59}));
  // The hour may have one digit, as in "7:05", but the minute needs two, so "12:5" is refused.
  // Signs and seconds are refused as well.
  for (const char* bad :
       {"25:00", "08:00:00", "7pm", "", ":30", "12:5", "-1:00", "+1:00", "07:60"}) {
    EXPECT_FALSE(ads_read_clock_time(bad)) << bad;
  }
  EXPECT_EQ(ads_read_date(" 2024-05-01 "), Date(2024, 5, 1));
  EXPECT_FALSE(ads_read_date("2024-02-30"));
  // Stricter than a campaign's "start", where text after the date is ignored.
  EXPECT_FALSE(ads_read_date("2024-05-01T10:00"));
  // Weekdays count from Monday as 0, so 6 is Sunday.
  EXPECT_EQ(ads_weekday(Date(2024, 5, 6)), 0) << "a Monday";
}

TEST(AdsDocument, BreakRecords) {
  // The 5 is no object, yet it keeps its place and becomes a full default break, used below as
  // `plain`.
  const Json breaks = ads_normalize_breaks(
      {5,
       {{"id", "x"}, {"minute", 75}, {"maxSec", 5}, {"timing", "HARD"}, {"extra", 1}},
       {{"maxSec", 5000}, {"hours", {5, 24, -1, 7, 7, "7"}}, {"timing", "hard"}},
       {{"maxSec", 90.5}, {"hours", Json::array()}, {"days", {6, 7, 0}}}});
  ASSERT_EQ(breaks.size(), 4);
  const Json& plain = breaks[0];
  // The id is generated, so only its length can be checked.
  EXPECT_EQ(text_at(plain, "id").size(), 10);
  EXPECT_EQ(plain["name"], "");
  EXPECT_EQ(plain["minute"], 0);
  EXPECT_EQ(plain["hours"].size(), 17);
  EXPECT_EQ(plain["hours"][0], 6);
  EXPECT_EQ(plain["days"], Json({0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(plain["maxSec"], 180);
  EXPECT_EQ(plain["timing"], "soft");
  // Minute 75 comes down to 59 and maxSec 5 goes up to 15. "HARD" is not "hard", so the timing
  // falls back to soft, and the unknown key is gone.
  EXPECT_EQ(breaks[1], Json({{"id", "x"},
                             {"minute", 59},
                             {"name", ""},
                             {"hours", plain["hours"]},
                             {"days", plain["days"]},
                             {"maxSec", 15},
                             {"timing", "soft"}}));
  EXPECT_EQ(breaks[2]["maxSec"], 1200);
  // 24 and -1 are no hours and "7" is text, so they are dropped; the repeated 7 stays.
  EXPECT_EQ(breaks[2]["hours"], Json({5, 7, 7}));
  EXPECT_EQ(breaks[2]["timing"], "hard");
  // 90.5 lies within the limits but is not whole, so it takes the default and is not rounded.
  EXPECT_EQ(breaks[3]["maxSec"], 180);
  // An empty list is kept and means no hours, whereas a missing list gives the default seventeen.
  EXPECT_EQ(breaks[3]["hours"], Json::array());
  EXPECT_EQ(breaks[3]["days"], Json({6, 0}));

  EXPECT_EQ(ads_normalize_breaks(nullptr), Json::array());
  // Breaks past the 24th are cut off.
  EXPECT_EQ(ads_normalize_breaks(Json(std::vector<Json>(30, Json::object()))).size(), 24);
}

TEST(AdsDocument, CampaignRecords) {
  const Json defaults = ads_normalize_campaign(nullptr, kToday);
  // Counts the fields, so one added or lost shows up here.
  EXPECT_EQ(defaults.size(), 19);
  EXPECT_EQ(defaults["start"], "2025-03-10");
  EXPECT_EQ(defaults["end"], "2025-04-09");
  EXPECT_EQ(defaults["perDay"], 4);
  EXPECT_EQ(defaults["from"], "06:00");
  EXPECT_EQ(defaults["to"], "22:00");
  EXPECT_EQ(defaults["priority"], 5);
  EXPECT_EQ(defaults["active"], true);
  EXPECT_EQ(defaults["rotation"], "order");
  EXPECT_EQ(defaults["mode"], "perDay");
  EXPECT_TRUE(defaults["rate"].is_number_float());

  std::vector<Json> many_spots(25, Json("s"));
  many_spots[0] = std::string(50, 'x');
  many_spots[1] = " padded ";
  many_spots[2] = 7;
  const Json given{{"id", "  abc  "},
                   {"name", "  Spring sale  "},
                   {"start", " 2025-03-20 and more"},
                   {"end", "2025-03-01"},
                   {"times", {"7:05", "25:00", "08:00:00", 9}},
                   {"spots", many_spots},
                   {"perDay", 2.5},
                   {"priority", "3"},
                   {"rate", -5},
                   {"from", "06:00:30"},
                   {"to", "7pm"},
                   {"rotation", "Random"},
                   {"mode", "TIMES"}};
  const Json campaign = ads_normalize_campaign(given, kToday);
  EXPECT_EQ(campaign["id"], "abc");
  EXPECT_EQ(campaign["name"], "Spring sale");
  EXPECT_EQ(campaign["start"], "2025-03-20");
  // The given end, 2025-03-01, lies before the start and is moved up to it.
  EXPECT_EQ(campaign["end"], "2025-03-20");
  // The one valid time is stored with its hour padded to two digits.
  EXPECT_EQ(campaign["times"], Json({"07:05"}));
  // 25 spots were given; the list is held to 20 and each id to 40 characters. Unlike the
  // campaign's own id, a spot id keeps its spaces.
  EXPECT_EQ(campaign["spots"].size(), 20);
  EXPECT_EQ(campaign["spots"][0], std::string(40, 'x'));
  EXPECT_EQ(campaign["spots"][1], " padded ");
  EXPECT_EQ(campaign["perDay"], 4);
  EXPECT_EQ(campaign["priority"], 5);
  EXPECT_EQ(campaign["rate"], 0.0);
  EXPECT_EQ(campaign["from"], "06:00");
  EXPECT_EQ(campaign["to"], "22:00");
  EXPECT_EQ(campaign["rotation"], "order");
  EXPECT_EQ(campaign["mode"], "perDay");

  const auto with = [](Json extra) { return ads_normalize_campaign(extra, kToday); };
  EXPECT_EQ(with({{"perDay", 0}})["perDay"], 1);
  EXPECT_EQ(with({{"perDay", 200}})["perDay"], 96);
  EXPECT_EQ(with({{"priority", 0}})["priority"], 1);
  EXPECT_EQ(with({{"priority", 12}})["priority"], 9);
  // The largest unsigned value must not pass through a signed integer unchecked: it would turn
  // into -1 and end up as 1, not 9.
  EXPECT_EQ(with({{"priority", std::numeric_limits<std::uint64_t>::max()}})["priority"], 9);
  EXPECT_EQ(with({{"from", "6:00 pm"}})["from"], "06:00");
  // The text is compared because 120 and 120.0 are equal as JSON numbers.
  EXPECT_EQ(with({{"rate", 120}})["rate"].dump(), "120.0");
  EXPECT_EQ(with({{"id", "   "}})["id"], "") << "only white space: the empty id";
  EXPECT_EQ(with({{"id", std::string(25, 'i')}})["id"], std::string(20, 'i'));
}

TEST(AdsDocument, ClientRecordsAndLateMinutes) {
  const Json client = ads_client_record(
      {{"name", "  " + std::string(100, 'n') + " "}, {"phone", 12}, {"other", "x"}});
  EXPECT_EQ(client.size(), 7);
  // Trimmed first and cut afterwards; the other way round, the two leading spaces would leave only
  // 78 letters.
  EXPECT_EQ(client["name"], std::string(80, 'n'));
  EXPECT_EQ(client["phone"], "");
  EXPECT_EQ(text_at(client, "id").size(), 10);
  EXPECT_EQ(ads_client_record(nullptr)["name"], "");

  for (const auto& [given, stored] : std::vector<std::pair<Json, std::int64_t>>{
           {90, 60}, {75, 60}, {-4, 0}, {12.5, 10}, {"7", 10}, {nullptr, 10}, {30, 30}}) {
    EXPECT_EQ(ads_read_late_minutes(given), stored) << given;
  }
}

TEST(AdsDocument, NameMapsLaterRecordsWin) {
  const AdsNames names = ads_names_in(
      Json{{"clients",
            {{{"id", "a"}, {"name", "First"}}, {{"id", "a"}, {"name", "Second"}}, {{"id", 3}}}},
           {"campaigns", "none"}});
  EXPECT_EQ(names.clients.at("a"), "Second");
  // The id 3 is not text, so that record is filed under the empty id with an empty name.
  EXPECT_EQ(names.clients.at(""), "");
  EXPECT_TRUE(names.campaigns.empty());
}

TEST(AdsDocument, TheDefaultDocument) {
  const Json ads = store_default_doc(Doc::ads);
  EXPECT_EQ(ads["lateMinutes"], 10);
  ASSERT_EQ(ads["breaks"].size(), 2);
  // The default breaks are already in normal form, so cleaning them changes nothing, their ids
  // included.
  EXPECT_EQ(ads["breaks"], ads_normalize_breaks(ads["breaks"]));
}

}  // namespace
}  // namespace solvane
