/*
 * Checks the reports on advertising: CSV text, report periods, rows of aired and of planned spots,
 * the printable pages and the day view. The fixture holds a station with its store, log and
 * library, and hands them to the report functions as one AdsSources. Proof rows and certificates
 * read what record_asrun wrote to the log, while schedules and the day view plan from the ads
 * document and the library. A test therefore logs entries for the first kind, and adds tracks and
 * books campaigns for the second.
 */
#include "ads/reports.h"

#include <gmock/gmock.h>

#include "ads/firing.h"
#include "library/library.h"
#include "logger/logger.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr UnixMs kMarch7Noon = 1'741'348'800'000;  // 2025-03-07 12:00 UTC, a Friday

struct ReportsTest : testing::Test {
  ReportsTest() {
    // Dates and clock times are worked out from milliseconds in the local zone, so without a fixed
    // zone the expected texts would depend on the machine.
    set_local_zone("UTC");
    store_edit(*station.store, Doc::ads, [](Json& ads) {
      // The names carry markup characters and quotes so that the pages have something to escape.
      // The campaign has no spots, so it never books anything by itself.
      ads["clients"] = {{{"id", "cl"}, {"name", "Bakery <Best> & Co"}}};
      ads["campaigns"] = {{{"id", "c1"}, {"clientId", "cl"}, {"name", "Spring \"sale\""}}};
    });
  }

  void spot_track(const std::string& id, double seconds) {
    library.db.lock()->tracks.put(Track{.id = id, .title = "Spot " + id, .duration = seconds});
    // Plans are cached. The day view test replaces tracks through this helper and expects new
    // totals, which depends on the library being marked as changed.
    library_mark_changed(library);
  }

  /// A break at 06:00 every day holding the given tracks, one campaign each.
  void book_daily(const std::vector<std::string>& tracks) {
    store_edit(*station.store, Doc::ads, [&](Json& ads) {
      ads["breaks"] = {{{"minute", 0}, {"hours", {6}}, {"maxSec", 180}}};
      // Works on a copy of the list so that the fixture's campaign stays in front. The new ids
      // start at k0 on each call, so a second call in one test would repeat them.
      Json campaigns = ads["campaigns"];
      for (std::size_t i = 0; i < tracks.size(); ++i) {
        campaigns.push_back({{"id", "k" + std::to_string(i)},
                             {"clientId", "cl"},
                             {"spots", {tracks[i]}},
                             {"perDay", 1},
                             {"start", "2025-01-01"},
                             {"end", "2025-12-31"}});
      }
      ads["campaigns"] = campaigns;
    });
  }

  void aired(Json entry) { record_asrun(station.logger, entry); }

  static Json spot_entry(UnixMs t, std::string status, Json duration, Json ad_extra = {}) {
    Json ad{{"campaignId", "c1"}, {"clientId", "cl"}, {"breakId", "b"}, {"breakAt", t}};
    // The default ad_extra is null, which update() would reject.
    if (ad_extra.is_object()) ad.update(ad_extra);
    return {{"t", t},
            {"title", "Bread"},
            {"code", "A1"},
            {"durationSec", duration},
            {"playedSec", duration},
            {"status", std::move(status)},
            {"ad", std::move(ad)}};
  }

  TestStation station;
  LibraryState library{*station.store, station.notifier};
  Commercials ads;
  // Built from the members above, and members are initialised in the order of declaration, so this
  // one has to stay below them.
  AdsSources sources{ads, *station.store, library, station.logger};
  const ReportPeriod march_7{Date(2025, 3, 7), Date(2025, 3, 7)};
};

// A cell that starts with =, +, - or @ gets an apostrophe in front, because a spreadsheet would
// take it for a formula; this holds for the number -5 as well. Quotes are doubled, null and absent
// values become empty cells, and an item that is no row still gives a full line of empty ones. The
// text starts with the UTF-8 byte order mark, even when there are no rows.
TEST(AdsCsv, CellsAreQuotedAndGuarded) {
  const Json rows = {{{"date", "=1+1"},
                      {"day", " =x"},
                      {"time", "-3"},
                      {"title", "say \"hi\"\nnow"},
                      {"campaign", "@a"},
                      {"client", nullptr},
                      {"dur", 29.5}},
                     {{"dur", -5}, {"date", "+x"}},
                     "not a row"};
  const std::string csv = ads_csv(rows, kScheduleColumns);
  EXPECT_EQ(
      csv,
      "\xEF\xBB\xBF\"Date\",\"Day\",\"Break\",\"Spot\",\"Campaign\",\"Client\",\"Length (s)\"\r\n"
      "\"'=1+1\",\" =x\",\"'-3\",\"say \"\"hi\"\"\nnow\",\"'@a\",\"\",\"29.5\"\r\n"
      "\"'+x\",\"\",\"\",\"\",\"\",\"\",\"'-5\"\r\n"
      "\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n");
  EXPECT_EQ(ads_csv(Json::array(), kProofColumns),
            "\xEF\xBB\xBF\"Date\",\"Day\",\"Aired at\",\"Break\",\"Spot\",\"ID\",\"Campaign\","
            "\"Client\",\"Length (s)\",\"Played (s)\",\"Status\"\r\n");
}

TEST(AdsPeriod, DefaultsAndLimits) {
  const Date today(2025, 3, 7);
  struct Case {
    std::map<std::string, std::string, std::less<>> query;
    Date from;
    Date to;
  };
  // In order: no dates give seven days from today; a start alone, trimmed of blanks, gives seven
  // days from there; an end before the start shrinks to the start day; a long period is cut at 400
  // days after its start; and a date that does not exist counts as not given.
  const std::vector<Case> cases{
      {{}, today, today + 6},
      {{{"from", " 2025-01-01 "}}, Date(2025, 1, 1), Date(2025, 1, 7)},
      {{{"from", "2025-01-10"}, {"to", "2025-01-01"}}, Date(2025, 1, 10), Date(2025, 1, 10)},
      {{{"from", "2025-01-01"}, {"to", "2026-06-01"}}, Date(2025, 1, 1), Date(2025, 1, 1) + 400},
      {{{"from", "2024-02-30"}, {"to", "bad"}}, today, today + 6},
  };
  for (const Case& c : cases) {
    const ReportPeriod period = ads_report_period(c.query, today);
    EXPECT_EQ(period.from, c.from);
    EXPECT_EQ(period.to, c.to);
  }
}

TEST_F(ReportsTest, ProofRowsComeFromTheLogAlone) {
  const UnixMs six = kMarch7Noon - 6 * 3'600'000;
  // An entry without ad details is no spot and gives no row.
  aired({{"t", six - 60'000}, {"title", "Song"}, {"status", "aired"}, {"ad", nullptr}});
  aired(spot_entry(six + 2'000, "aired", 30));
  aired(spot_entry(six, "missed", 29.5, {{"campaignId", "removed"}}));
  aired(spot_entry(six + 4'000, "skipped", 30, {{"breakAt", 0}}));
  Json no_break = spot_entry(six + 5'000, "aired", 30);
  no_break["ad"].erase("breakAt");
  aired(no_break);

  const Json rows = ads_aired_rows(sources, {}, march_7, kMarch7Noon);
  ASSERT_EQ(rows.size(), 4) << rows;
  // The rows keep the order of the log, not of time: the entry of 06:00:02 was written before that
  // of 06:00:00 and stays first.
  EXPECT_EQ(rows[0], Json({{"date", "2025-03-07"},
                           {"day", "Fri"},
                           {"time", "06:00:02"},
                           {"scheduled", "06:00"},
                           {"title", "Bread"},
                           {"code", "A1"},
                           {"dur", 30},
                           {"played", 30},
                           {"status", "aired"},
                           {"campaign", "Spring \"sale\""},
                           {"client", "Bakery <Best> & Co"}}));
  EXPECT_EQ(rows[1]["time"], "06:00:00");
  EXPECT_EQ(rows[1]["campaign"], nullptr) << "its campaign is no longer in the document";
  EXPECT_EQ(rows[1]["dur"], 29.5);
  EXPECT_EQ(rows[2]["scheduled"], "") << "a break that the clocks skipped";
  EXPECT_EQ(rows[3]["scheduled"], "");

  // The filter compares the ids in the log, so a campaign that has left the document can still be
  // reported. With both a campaign and a client given, both must match.
  EXPECT_EQ(ads_aired_rows(sources, {.campaign = "removed"}, march_7, kMarch7Noon).size(), 1);
  EXPECT_EQ(
      ads_aired_rows(sources, {.campaign = "c1", .client = "other"}, march_7, kMarch7Noon).size(),
      0);
  EXPECT_EQ(ads_aired_rows(sources, {}, {Date(2025, 3, 8), Date(2025, 3, 9)}, kMarch7Noon).size(),
            0);
}

TEST_F(ReportsTest, AnEntryWithoutATimeIsDatedByTheEpoch) {
  Json undated = spot_entry(0, "aired", 30);
  undated.erase("t");
  // Written straight into the epoch's day file, as a foreign tool might have left it.
  write_file(station.logger.asrun_dir / "1970-01-01.jsonl", json_dump(undated) + "\n");
  // The missing time counts as 0, which in UTC is midnight on 1 January 1970, so only a period
  // with that day shows the entry.
  const Json rows = ads_aired_rows(sources, {}, {Date(1970, 1, 1), Date(1970, 1, 1)}, kMarch7Noon);
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0]["date"], "1970-01-01");
  EXPECT_EQ(rows[0]["time"], "00:00:00");
}

TEST_F(ReportsTest, TheCertificateAgreesWithTheLog) {
  const UnixMs six = kMarch7Noon - 6 * 3'600'000;
  store_put(*station.store, Doc::settings, "stationName", "Radio <One> & Two");
  aired(spot_entry(six + 1'000, "aired", 30));
  aired(spot_entry(six + 31'000, "aired", 30));
  aired(spot_entry(six, "missed", 30));
  aired(spot_entry(six + 61'000, "<odd>", 29.5));
  aired(spot_entry(six + 91'000, "x' onclick='alert(1)", 30));
  const std::string page =
      ads_document(sources, {.client = "cl"}, march_7, AdsReport::certificate, kMarch7Noon);
  EXPECT_THAT(page,
              HasSubstr("<title>Certificate of Broadcast · Bakery &lt;Best&gt; &amp; Co</title>"));
  EXPECT_THAT(page, HasSubstr("<b>Radio &lt;One&gt; &amp; Two</b>"));
  // Five spots are listed, but only the two with the status "aired" count here and in the air
  // time: 30 s + 30 s = 1:00. The missed one and the two with odd statuses are left out of both.
  EXPECT_THAT(page, HasSubstr("<span>Aired</span><b>2</b>"));
  EXPECT_THAT(page, HasSubstr("<span>Air time</span><b>1:00</b>"));
  EXPECT_THAT(page, HasSubstr("<span>Period</span><b> 7 Mar 2025 –  7 Mar 2025</b>"));
  EXPECT_THAT(
      page,
      HasSubstr(
          "<tr class=day><td colspan=6>Friday  7 March 2025 <span>5 spot(s)</span></td></tr>"));
  EXPECT_THAT(page, HasSubstr("<td class='st missed'>Missed</td>"));
  // 29.5 s is shown rounded, as 0:30.
  EXPECT_THAT(page, HasSubstr("<td class=n>0:30</td><td class='st &lt;odd&gt;'>&lt;odd&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>Spring &quot;sale&quot;</td>"));
  EXPECT_THAT(
      page,
      HasSubstr("<td class='st x&#39; onclick=&#39;alert(1)'>x&#39; onclick=&#39;alert(1)</td>"))
      << "the status cannot leave its attribute";
  EXPECT_THAT(page, Not(HasSubstr("<odd>")));
  EXPECT_THAT(page, Not(HasSubstr("<One>")));
}

TEST_F(ReportsTest, TheScheduleListsWhatIsBooked) {
  spot_track("a", 89.4);
  book_daily({"a"});
  const ReportPeriod three_days{Date(2025, 3, 7), Date(2025, 3, 9)};
  const std::string page = ads_document(sources, {}, three_days, AdsReport::schedule, kMarch7Noon);
  EXPECT_THAT(page, HasSubstr("<title>Advertising Schedule · All clients</title>"));
  EXPECT_THAT(page, HasSubstr("<span>Spots booked</span><b>3</b>"));
  EXPECT_THAT(page, HasSubstr("<span>Days</span><b>3</b>"));
  EXPECT_THAT(page, HasSubstr("<td class=n>1:29</td><td class='st planned'>Booked</td>"));
  // The total adds the lengths as they are shown: 3 times 89 s is 267 s, or 4:27. The unrounded
  // 89.4 s would have come to 268.2 s, or 4:28.
  EXPECT_THAT(page, HasSubstr("<span>Air time</span><b>4:27</b>"));

  // With only a campaign in the filter, the heading finds the client through the campaign's
  // clientId.
  const std::string campaign_only =
      ads_document(sources, {.campaign = "c1"}, three_days, AdsReport::schedule, kMarch7Noon);
  EXPECT_THAT(campaign_only,
              HasSubstr("<h1>Bakery &lt;Best&gt; &amp; Co</h1><div>Spring &quot;sale&quot;</div>"));
  EXPECT_THAT(campaign_only, HasSubstr("Nothing booked in this period."));
  EXPECT_THAT(campaign_only, HasSubstr("<span>Air time</span><b>0:00</b>"));

  const Json rows = ads_planned_rows(sources, {.client = "cl"}, three_days);
  ASSERT_EQ(rows.size(), 3);
  // The time is 42 hours after noon on 7 March, thus 06:00 on the 9th. The campaign is an empty
  // text because "k0" exists without a name; a proof row whose campaign is gone has null instead.
  EXPECT_EQ(rows[2], Json({{"date", "2025-03-09"},
                           {"day", "Sun"},
                           {"time", "06:00"},
                           {"at", 1'741'500'000'000},
                           {"title", "Spot a"},
                           {"dur", 89.0},
                           {"campaign", ""},
                           {"client", "Bakery <Best> & Co"},
                           {"campaignId", "k0"}}));
  EXPECT_EQ(ads_planned_rows(sources, {.client = "other"}, three_days), Json::array());
}

TEST_F(ReportsTest, BookedRowsStopAfterTheDayThatReachesTheLimit) {
  spot_track("a", 10);
  // 24 breaks of 40 spots each: 960 rows a day, so the limit is reached during day 21.
  store_edit(*station.store, Doc::ads, [](Json& ads) {
    Json hours = Json::array();
    for (int h = 0; h < 24; ++h) hours.push_back(h);
    ads["breaks"] = {{{"minute", 0}, {"hours", hours}, {"maxSec", 1200}}};
    Json campaigns = Json::array();
    for (int i = 0; i < 40; ++i) {
      campaigns.push_back({{"id", fmt::format("k{}", i)},
                           {"spots", {"a"}},
                           {"perDay", 24},
                           {"start", "2025-01-01"},
                           {"end", "2025-12-31"}});
    }
    ads["campaigns"] = campaigns;
  });
  // The period has 60 days, which would make 57,600 rows. The day that reaches the limit is
  // finished, not cut, so 21 whole days come back. Each break holds 40 times 10 s = 400 s of its
  // 1200 s, so its length limit plays no part.
  const Json rows = ads_planned_rows(sources, {}, {Date(2025, 1, 1), Date(2025, 3, 1)});
  EXPECT_EQ(rows.size(), 21 * 960);
  EXPECT_EQ(rows.back()["date"], "2025-01-21");
}

TEST_F(ReportsTest, TheDayViewTotalsAndFlags) {
  spot_track("a", 60.2);
  spot_track("b", 60.3);
  book_daily({"a", "a", "b"});
  ads_claim_break(ads, "20250307-0600", false);
  const Json today = ads_day_view(sources, "", kMarch7Noon);
  ASSERT_EQ(today.size(), 1);
  // Here the total is rounded after adding: 60.2 + 60.2 + 60.3 = 180.7 gives 181, although each
  // spot alone is shown as 60. That is more than half a second over the 180 s limit, so the break
  // is flagged.
  EXPECT_EQ(today[0]["totalSec"], 181.0);
  EXPECT_EQ(today[0]["over"], true);
  EXPECT_EQ(today[0]["fired"], true);
  // Compared as text, since Json treats 180 and 180.0 as equal and would hide a change of number
  // type.
  EXPECT_EQ(today[0]["maxSec"].dump(), "180.0");
  EXPECT_EQ(today[0]["at"], kMarch7Noon - 6 * 3'600'000);
  EXPECT_EQ(today[0]["spots"][0], Json({{"campaignId", "k0"},
                                        {"campaign", ""},
                                        {"clientId", "cl"},
                                        {"client", "Bakery <Best> & Co"},
                                        {"trackId", "a"},
                                        {"title", "Spot a"},
                                        {"dur", 60.0}}));
  const Json tomorrow = ads_day_view(sources, " 2025-03-08 ", kMarch7Noon);
  ASSERT_EQ(tomorrow.size(), 1);
  EXPECT_EQ(tomorrow[0]["id"], "20250308-0600");
  // The claim was made for the break id of 7 March, and the id contains the date, so the same
  // break a day later has not fired.
  EXPECT_EQ(tomorrow[0]["fired"], false);
  // A date that does not exist falls back to today, as the empty text does.
  EXPECT_EQ(ads_day_view(sources, "2024-02-30", kMarch7Noon), today);

  // The new sum is 60.1 + 60.1 + 60.2 = 180.4 s, which rounds to 180 and is no longer over.
  spot_track("a", 60.1);
  spot_track("b", 60.2);
  const Json shorter = ads_day_view(sources, "2025-03-07", kMarch7Noon);
  EXPECT_EQ(shorter[0]["totalSec"], 180.0) << "the library changed, so the cached plan is stale";
  EXPECT_EQ(shorter[0]["over"], false);
}

}  // namespace
}  // namespace solvane
