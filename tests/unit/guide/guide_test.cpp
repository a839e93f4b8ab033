/*
 * Checks the programme guide from schedule to finished text. Events parsed from JSON go with a
 * fixed moment into guide_week, whose JSON week is what guide_html turns into a page, while
 * guide_ics writes its calendar feed straight from the events. Where a result depends on local
 * dates, an InZone is set up first, because local_ms and the guide must reckon in the same zone.
 * The last test covers two small helpers, the reading of a week offset and the UTC stamp.
 */
#include "guide/guide.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "support/in_zone.h"

namespace solvane {
namespace {

using testing::HasSubstr;
using testing::Not;

constexpr UnixMs kMinute = 60'000;

Event event(std::string_view json) { return event_from_json(json_literal(json), 0); }

TEST(GuideWeek, RunsMondayToSundayWhateverTheDay) {
  InZone zone("Europe/Berlin");
  // Sunday is the last day of its week, so Monday lies six days back, on 23 March. In Berlin the
  // clocks also go forward on this day, which leaves the week an hour short.
  const Json week = guide_week({}, 0, local_ms(2026, 3, 29, 12));  // a Sunday
  EXPECT_EQ(week["weekOf"], "2026-03-23");
  ASSERT_EQ(week["days"].size(), 7U);
  EXPECT_EQ(week["days"][0]["day"], "Monday");
  EXPECT_EQ(week["days"][6]["date"], "2026-03-29");
  // 23 March is itself a Monday and starts its own week, so an offset of -1 gives 16 March.
  EXPECT_EQ(guide_week({}, -1, local_ms(2026, 3, 23))["weekOf"], "2026-03-16");
  // An offset this far out counts as 0: the answer is the current week, not the farthest one
  // allowed.
  EXPECT_EQ(guide_week({}, 50'001, local_ms(2026, 3, 23))["weekOf"], "2026-03-23");
}

TEST(GuideWeek, ListsShownProgrammesWithTheirTimes) {
  InZone zone("UTC");
  const std::vector<Event> events = {
      event(
          R"({"id":"late","name":"Late","repeat":"daily","time":"23:30","durationMin":120,"startDate":"2026-01-01"})"),
      event(
          R"({"id":"short","name":"Short","time":"08:00","durationMin":10,"startDate":"2026-06-02"})"),
      event(
          R"({"id":"live","name":"Live","action":"live_show","time":"09:00","startDate":"2026-06-02"})"),
      event(R"({"id":"hidden","action":"stream_start","time":"10:00","startDate":"2026-06-02"})"),
  };
  // The events are given out of order, with the 23:30 one first, yet a day lists them by start
  // time. The stream_start event is left out, so Tuesday has three items and not four.
  const Json week = guide_week(events, 0, local_ms(2026, 6, 3));
  const Json& tuesday = week["days"][1]["items"];
  ASSERT_EQ(tuesday.size(), 3U);
  // The end shown is at least 15 minutes after the start, so 08:00 with 10 minutes ends at 08:15,
  // while durationMin keeps the real 10.
  EXPECT_EQ(tuesday[0]["end"], "08:15");
  EXPECT_EQ(tuesday[0]["durationMin"], 10);
  EXPECT_EQ(tuesday[1]["live"], true);
  EXPECT_EQ(tuesday[2]["start"], "23:30");
  // 23:30 plus 120 minutes passes midnight; the programme stays listed under the day it starts on.
  EXPECT_EQ(tuesday[2]["end"], "01:30");
  // Monday has just the daily programme, since the others start on Tuesday and do not repeat.
  EXPECT_EQ(week["days"][0]["items"].size(), 1U);
}

// The week the clocks go back has 169 hours: Sunday's last hour is still in it.
TEST(GuideWeek, KeepsTheLastHourOfTheWeekTheClocksGoBack) {
  InZone zone("Europe/Berlin");
  const std::vector<Event> events = {event(
      R"({"id":"late","name":"Late","repeat":"daily","time":"23:30","startDate":"2026-01-01"})")};
  const Json week = guide_week(events, 0, local_ms(2026, 10, 21));
  EXPECT_EQ(week["days"][6]["date"], "2026-10-25");
  // Monday midnight plus 7 times 24 hours is Sunday 23:00 in this week, so a week's end reckoned
  // that way would lose the 23:30 programme.
  EXPECT_EQ(week["days"][6]["items"].size(), 1U);
}

TEST(GuidePage, EscapesEverythingItWrites) {
  InZone zone("UTC");
  const std::vector<Event> events = {event(
      R"({"name":"<b>&","host":"O'Neil","description":"\"x\"","color":"#\"><i>x","time":"08:00","startDate":"2026-06-02"})")};
  const Json week = guide_week(events, 0, local_ms(2026, 6, 3));
  const std::string html = guide_html(week, {.station_name = "Rock & <Roll>", .tagline = "\"Hi\""});
  // Each character is escaped once; replacing ampersands after the angle brackets would escape the
  // brackets' own entities again.
  EXPECT_THAT(html, HasSubstr("<title>Rock &amp; &lt;Roll&gt; — Program Guide</title>"));
  EXPECT_THAT(html, HasSubstr("<h1>Rock &amp; &lt;Roll&gt;</h1><p>&quot;Hi&quot;</p>"));
  EXPECT_THAT(html, HasSubstr("Programmes may change. · Rock &amp; &lt;Roll&gt;</footer>"));
  // The colour lands inside a style attribute, where a bare quote would end the attribute and the
  // bracket after it the tag.
  EXPECT_THAT(html, HasSubstr(R"(style="--c:#&quot;&gt;&lt;i&gt;x")"));
  EXPECT_THAT(
      html,
      HasSubstr(
          R"(<div class="n">&lt;b&gt;&amp;</div><div class="h">with O&#39;Neil</div><div class="d">&quot;x&quot;</div>)"));
  // The heading names the week's Monday, though the moment given was Wednesday 3 June.
  EXPECT_THAT(html, HasSubstr("Week of 01 June 2026"));
  EXPECT_THAT(html, HasSubstr("<h2>Tuesday<small>02 Jun</small></h2>"));
  EXPECT_THAT(html, HasSubstr(R"(<div class="none">Music &amp; automation</div>)"));
  EXPECT_THAT(html, Not(HasSubstr("window.print")));
}

TEST(GuidePage, HasThreeVariants) {
  // The variants differ in layout and not in dates, so moment 0 will do and no zone is set.
  const Json week = guide_week({}, 0, 0);
  const std::string embed = guide_html(week, {.station_name = "S", .embed = true});
  EXPECT_THAT(embed, Not(HasSubstr("<header>")));
  // An embedded guide keeps its footer element but leaves it empty, and its transparent background
  // lets the surrounding page show through.
  EXPECT_THAT(embed, HasSubstr("<footer></footer>"));
  EXPECT_THAT(embed, HasSubstr("background:transparent}"));
  const std::string print = guide_html(week, {.station_name = "S", .print = true});
  EXPECT_THAT(print, HasSubstr("<header>"));
  EXPECT_THAT(print, HasSubstr("background:#fff}"));
  EXPECT_THAT(print, HasSubstr("setTimeout(()=>window.print(),300)"));
  // A print frame or a small browser window still gets the seven columns of the sheet.
  EXPECT_THAT(print, HasSubstr("@media screen and (max-width:900px)"));
}

TEST(GuideFeed, WritesTheNextFourWeeks) {
  InZone zone("America/New_York");
  const UnixMs now = local_ms(2026, 6, 10, 12);
  const std::vector<Event> events = {
      event(
          R"({"id":"daily","name":"A, b; c\\d","description":"one\ntwo","repeat":"daily","time":"13:00","durationMin":120,"startDate":"2026-06-09"})"),
      event(R"({"id":"hosted","name":"H","host":"Ann","time":"09:00","startDate":"2026-06-11"})"),
      event(R"({"id":"hidden","action":"stop","repeat":"daily","startDate":"2026-06-01"})"),
  };
  const std::string feed = guide_ics(events, "Radio, One;", now);
  // In the calendar's name a comma or semicolon becomes a space instead of being escaped, so
  // "Radio, One;" gets two spaces in the middle and one at the end.
  EXPECT_TRUE(
      feed.starts_with("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kestrava Media//Solvane//EN\r\n"
                       "X-WR-CALNAME:Radio  One \r\nCALSCALE:GREGORIAN\r\n"));
  EXPECT_TRUE(feed.ends_with("END:VEVENT\r\nEND:VCALENDAR\r\n"));
  // 23 hours back is in, 25 hours back and 29 days ahead are not.
  EXPECT_THAT(feed, HasSubstr("UID:daily@2026-06-09@solvane\r\n"));
  EXPECT_THAT(feed, Not(HasSubstr("daily@2026-06-08")));
  EXPECT_THAT(feed, HasSubstr("daily@2026-07-07"));
  // Four weeks from 10 June 12:00 end on 8 July 12:00: 13:00 on 7 July is inside, 13:00 on 8 July
  // an hour past.
  EXPECT_THAT(feed, Not(HasSubstr("daily@2026-07-08")));
  EXPECT_THAT(feed, Not(HasSubstr("hidden")));
  // Times are written in UTC: 13:00 in New York's summer is 17:00Z, and 120 minutes later is
  // 19:00Z.
  EXPECT_THAT(feed, HasSubstr("DTSTART:20260610T170000Z\r\nDTEND:20260610T190000Z\r\n"));
  // Event text keeps its comma, semicolon and backslash behind a backslash, while a line break
  // becomes a space, so that it cannot break the property's line.
  EXPECT_THAT(feed, HasSubstr("SUMMARY:A\\, b\\; c\\\\d\r\nDESCRIPTION:one two\r\n"));
  // Without a duration the event still gets 15 minutes, from 13:00Z to 13:15Z.
  EXPECT_THAT(feed, HasSubstr("DTSTART:20260611T130000Z\r\nDTEND:20260611T131500Z\r\n"));
  EXPECT_THAT(feed, HasSubstr("DESCRIPTION:with Ann — \r\n"));
  // An empty schedule still gives a whole calendar, with its header and end but no event between.
  EXPECT_EQ(
      guide_ics({}, "S", now).size(),
      std::string("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Kestrava Media//Solvane//EN\r\n"
                  "X-WR-CALNAME:S\r\nCALSCALE:GREGORIAN\r\nEND:VCALENDAR\r\n")
          .size());
}

TEST(GuideFeed, ReadsWeekOffsetsStrictly) {
  // Text that is not wholly one signed number that fits counts as 0, the current week: the leading
  // space, the fraction, the lone sign and the twenty digits beyond 64 bits are not read in part.
  for (const auto& [text, offset] :
       std::vector<std::pair<std::string_view, std::int64_t>>{{"", 0},
                                                              {"abc", 0},
                                                              {"+2", 2},
                                                              {"-1", -1},
                                                              {" 1", 0},
                                                              {"1.5", 0},
                                                              {"+", 0},
                                                              {"99999999999999999999", 0}}) {
    EXPECT_EQ(guide_week_offset(text), offset) << text;
  }
  EXPECT_EQ(ics_utc_stamp(0), "19700101T000000Z");
  // The largest moment gives an empty stamp, not a malformed date.
  EXPECT_EQ(ics_utc_stamp(std::numeric_limits<UnixMs>::max()), "");
}

}  // namespace
}  // namespace solvane
