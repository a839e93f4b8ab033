/*
 * Checks the schedule from its rules to its firing: events expand into dated occurrences, a pass
 * takes those that are due, and the state is stored, edited and published. Most tests build events
 * from JSON and fix the local time zone first, since dates and instants depend on it. The firing
 * tests call the passes in order on one SchedulerState, because its map of fired keys is what
 * prevents a second firing. The remaining tests cover the stored document, edits, coverage, rows
 * and published versions.
 */
#include "scheduler/schedule.h"

#include <gmock/gmock.h>

#include "support/in_zone.h"

namespace solvane {
namespace {

using testing::ElementsAre;

constexpr UnixMs kHour = 3'600'000;
// Fits only days without a clock change; a local day with one is shorter or longer than 24 hours.
constexpr UnixMs kDay = 24 * kHour;

// The present time is 0, so an event without a start date begins around 1 January 1970 and is
// already running in the ranges used below.
Event event(std::string_view json) { return event_from_json(json_literal(json), 0); }

std::vector<std::string> keys(const std::vector<ScheduleOccurrence>& occurrences) {
  std::vector<std::string> found;
  for (const auto& occurrence : occurrences) found.push_back(occurrence.key);
  return found;
}

// A key is the event id, an @ and the local date. Cutting after the @ leaves the dates, in the
// order in which the occurrences were returned.
std::vector<std::string> dates_in(const std::vector<Event>& events, UnixMs from, UnixMs to) {
  std::vector<std::string> found;
  for (const auto& occurrence : schedule_occurrences(events, from, to)) {
    found.push_back(occurrence.key.substr(occurrence.key.find('@') + 1));
  }
  return found;
}

// A monthly event skips a month that lacks its day and does not move to the last one: the 31st
// gives January and March, but neither February nor April. The 29th is absent in February 2027 and
// present in February 2028.
TEST(Occurrences, ExpandEachRepeatRule) {
  InZone zone("Europe/Berlin");
  const UnixMs from = local_ms(2026, 1, 1);
  // One millisecond is taken off so that midnight of 1 May stays out of the range.
  const UnixMs to = local_ms(2026, 5, 1) - 1;
  EXPECT_THAT(
      dates_in({event(R"({"id":"mon1","repeat":"monthly","startDate":"2026-01-31"})")}, from, to),
      ElementsAre("2026-01-31", "2026-03-31"));
  EXPECT_THAT(
      dates_in({event(R"({"id":"once","startDate":"2026-02-10","time":"9:00"})")}, from, to),
      ElementsAre("2026-02-10"));
  EXPECT_THAT(dates_in({event(R"({"id":"leap","repeat":"monthly","startDate":"2024-02-29"})")},
                       local_ms(2027, 1, 1), local_ms(2029, 1, 1)),
              ElementsAre("2027-01-29", "2027-03-29", "2027-04-29", "2027-05-29", "2027-06-29",
                          "2027-07-29", "2027-08-29", "2027-09-29", "2027-10-29", "2027-11-29",
                          "2027-12-29", "2028-01-29", "2028-02-29", "2028-03-29", "2028-04-29",
                          "2028-05-29", "2028-06-29", "2028-07-29", "2028-08-29", "2028-09-29",
                          "2028-10-29", "2028-11-29", "2028-12-29"));
  const UnixMs week = local_ms(2026, 3, 2);  // a Monday
  // Days count from Sunday as 0, so 1 and 3 are Monday and Wednesday, here 2 and 4 March.
  EXPECT_THAT(
      dates_in({event(R"({"id":"week","repeat":"weekly","days":[1,3],"startDate":"2026-01-01"})")},
               week, week + 7 * kDay - 1),
      ElementsAre("2026-03-02", "2026-03-04"));
  // A weekly event with no days has no occurrences; it does not fall back to the weekday of its
  // start date.
  EXPECT_TRUE(dates_in({event(R"({"id":"none","repeat":"weekly","startDate":"2026-01-01"})")}, week,
                       week + 7 * kDay)
                  .empty());
  EXPECT_THAT(dates_in({event(R"({"id":"wkd","repeat":"weekdays","startDate":"2026-01-01"})")},
                       week, week + 7 * kDay - 1),
              ElementsAre("2026-03-02", "2026-03-03", "2026-03-04", "2026-03-05", "2026-03-06"));
  // The end date itself still counts: Saturday 7 March is returned and Sunday 8 March is not.
  EXPECT_THAT(
      dates_in(
          {event(
              R"({"id":"wke","repeat":"weekends","startDate":"2026-01-01","endDate":"2026-03-07"})")},
          week, week + 7 * kDay - 1),
      ElementsAre("2026-03-07"));
  // Its start date lies long before the range and it repeats daily, so only the disabled flag can
  // account for the empty result.
  EXPECT_TRUE(
      dates_in({event(R"({"id":"off","repeat":"daily","enabled":false})")}, from, to).empty());
}

// The two events at nine come back as they stand in the list, b before a. Sorting ties by id or
// key would turn them round.
TEST(Occurrences, AreOrderedByInstantThenByListOrder) {
  InZone zone("UTC");
  const std::vector<Event> events = {
      event(R"({"id":"late","repeat":"daily","time":"10:00","startDate":"2026-01-01"})"),
      event(R"({"id":"b-nine","repeat":"daily","time":"09:00","startDate":"2026-01-01"})"),
      event(R"({"id":"a-nine","repeat":"daily","time":"09:00","startDate":"2026-01-01"})"),
  };
  const UnixMs day = local_ms(2026, 6, 1);
  const auto found = schedule_occurrences(events, day, day + kDay - 1);
  EXPECT_THAT(keys(found),
              ElementsAre("b-nine@2026-06-01", "a-nine@2026-06-01", "late@2026-06-01"));
  EXPECT_EQ(found[0].at, day + 9 * kHour);
}

// Skipped local times are read with the offset before the change, so the event still airs, an
// hour (in Lord Howe half an hour) later by the wall clock; repeated ones take the first.
TEST(Occurrences, FollowTheClockChanges) {
  struct Case {
    std::string zone, time, date;
    // In milliseconds and positive east of UTC, so it is subtracted from the wall time to reach
    // the instant.
    UnixMs utc_offset_before;
  };
  // In New York 02:30 on 8 March does not exist. Read at -5 hours it is 07:30 UTC, which clocks
  // show as 03:30. The 01:30 of 1 November comes twice, and -4 hours picks the first. At Lord Howe
  // 02:15 read at +10:30 is shown as 02:45, because the change there is half an hour.
  for (const Case& one :
       std::vector<Case>{{"America/New_York", "02:30", "2026-03-08", -5 * kHour},
                         {"America/New_York", "01:30", "2026-11-01", -4 * kHour},
                         {"Europe/Berlin", "02:30", "2026-03-29", 1 * kHour},
                         {"Europe/Berlin", "02:30", "2026-10-25", 2 * kHour},
                         {"Australia/Lord_Howe", "02:15", "2026-10-04", 10 * kHour + kHour / 2},
                         {"Australia/Lord_Howe", "01:45", "2026-04-05", 11 * kHour}}) {
    // Set before any date is converted, since the day's bounds and the occurrence's instant must
    // use the same zone.
    InZone zone(one.zone);
    const Event daily = event(
        R"({"id":"night","repeat":"daily","startDate":"2026-01-01","time":")" + one.time + R"("})");
    const Date day = *parse_date(one.date);
    // The range ends just before the next local midnight, not 24 hours later, because these days
    // last 23 to 25 hours.
    const auto found = schedule_occurrences({daily}, start_of_day(day), start_of_day(day + 1) - 1);
    ASSERT_EQ(found.size(), 1U) << one.zone << " " << one.date;
    EXPECT_EQ(found[0].key, "night@" + one.date);
    // Reads the wall time as if it were UTC: seconds from 1970 to the day's midnight plus the
    // seconds of the clock time, both turned into milliseconds.
    const UnixMs wall_as_utc =
        (DateTime(day) - DateTime(1970, 1, 1, 0, 0, 0)) * 1000 + *parse_clock_time(one.time) * 1000;
    EXPECT_EQ(found[0].at, wall_as_utc - one.utc_offset_before) << one.zone << " " << one.date;
  }
}

TEST(Firing, FiresInTheLastNinetySecondsOnly) {
  InZone zone("UTC");
  SchedulerState state;
  state.events = {
      event(R"({"id":"nine","repeat":"daily","time":"09:00","startDate":"2026-01-01"})"),
      event(R"({"id":"ten","repeat":"daily","time":"10:00","startDate":"2026-01-01"})")};
  const UnixMs nine = local_ms(2026, 6, 1, 9);
  // One millisecond early is still too early; an event is never taken ahead of its time.
  EXPECT_TRUE(scheduler_take_due(state, nine - 1).empty());
  const auto due = scheduler_take_due(state, nine + 60'000);
  ASSERT_EQ(due.size(), 1U);
  EXPECT_EQ(due[0].lateness_ms, 60'000);
  // The occurrence is still inside the window half a second later, so only its entry in the fired
  // map holds it back.
  EXPECT_TRUE(scheduler_take_due(state, nine + 60'500).empty());
  // The map stores the time of the pass that fired the event, here 60 s after nine, not the
  // planned time.
  EXPECT_EQ(state.fired.at("nine@2026-06-01"), nine + 60'000);
  // This pass comes 91 s after ten o'clock, just past the window, so the later event is not taken
  // any more.
  EXPECT_TRUE(scheduler_take_due(state, nine + kHour + 91'000).empty());
  EXPECT_FALSE(state.fired.contains("ten@2026-06-01"));
}

// After a restart at noon the event of 11:00 is marked as fired and stays silent. The one of 11:59
// is 60 s old and still inside the window, so it is left unmarked for the first pass to take.
TEST(Firing, ARestartSkipsWhatWasMissedButNotTheLastMinute) {
  InZone zone("UTC");
  SchedulerState state;
  state.events = {
      event(R"({"id":"eleven","repeat":"daily","time":"11:00","startDate":"2026-01-01"})"),
      event(R"({"id":"almost","repeat":"daily","time":"11:59","startDate":"2026-01-01"})")};
  const UnixMs noon = local_ms(2026, 6, 1, 12);
  scheduler_mark_past_fired(state, noon);
  // Marking stores the occurrence's own instant, whereas a firing pass stores the time of the
  // pass.
  EXPECT_EQ(state.fired.at("eleven@2026-06-01"), noon - kHour);
  const auto due = scheduler_take_due(state, noon);
  ASSERT_EQ(due.size(), 1U);
  EXPECT_EQ(due[0].event.id, "almost");
}

TEST(Firing, PrunesOldEntriesOnlyWhenItFires) {
  InZone zone("UTC");
  SchedulerState state;
  state.events = {
      event(R"({"id":"nine","repeat":"daily","time":"09:00","startDate":"2026-01-01"})")};
  const UnixMs nine = local_ms(2026, 6, 10, 9);
  // Neither key belongs to an event in the list, so what decides is age alone: the entry of four
  // days goes and that of two days stays.
  state.fired = {{"gone@2026-06-01", nine - 4 * kDay}, {"kept@2026-06-08", nine - 2 * kDay}};
  // A pass that takes nothing leaves the map as it was, old entries included.
  EXPECT_TRUE(scheduler_take_due(state, nine - kHour).empty());
  EXPECT_EQ(state.fired.size(), 2U);
  EXPECT_EQ(scheduler_take_due(state, nine).size(), 1U);
  EXPECT_FALSE(state.fired.contains("gone@2026-06-01"));
  EXPECT_TRUE(state.fired.contains("kept@2026-06-08"));
}

TEST(ScheduleDocument, RoundTripsAndSurvivesDamage) {
  SchedulerState state;
  state.events = {event(R"({"id":"nine","name":"Nine"})")};
  state.fired = {{"nine@2026-06-01", 42}};
  const Json doc = scheduler_to_doc(state);
  const SchedulerState back = scheduler_from_doc(doc, 0);
  // Events are compared through their JSON, which covers every stored field at once.
  EXPECT_EQ(events_to_json(back.events), events_to_json(state.events));
  EXPECT_EQ(back.fired, state.fired);
  // Damage is contained: an object in place of the event list gives no events, and a fired entry
  // whose time is not a number is skipped while its neighbour is kept.
  const SchedulerState damaged =
      scheduler_from_doc(json_literal(R"({"events":{"x":1},"fired":{"a@1":"x","b@2":7}})"), 0);
  EXPECT_TRUE(damaged.events.empty());
  EXPECT_EQ(damaged.fired.size(), 1U);
}

TEST(ScheduleOperations, UpsertReplacesInPlaceAndRemoveTakesEveryCopy) {
  SchedulerState state;
  // The ids have four characters because a shorter one such as "abc" is replaced by a generated
  // id, and the second save of the same event would then find nothing to replace.
  scheduler_upsert_event(state, json_literal(R"({"id":"aaaa","name":"A"})"), 0);
  scheduler_upsert_event(state, json_literal(R"({"id":"bbbb","name":"B"})"), 0);
  const Event stored =
      scheduler_upsert_event(state, json_literal(R"({"id":"aaaa","name":"A2"})"), 0);
  // The returned event is the normalised one, with defaults for the fields the JSON left out.
  EXPECT_EQ(stored.color, "#ffb020");
  ASSERT_EQ(state.events.size(), 2U);
  // The edited event keeps its first place. List order decides between events at the same instant,
  // so moving it could change what airs first.
  EXPECT_EQ(state.events[0].name, "A2");
  // Upsert never makes a duplicate here, so one is added by hand to show that removal does not
  // stop at the first match.
  state.events.push_back(state.events[0]);
  scheduler_remove_event(state, "");
  EXPECT_EQ(state.events.size(), 3U);
  scheduler_remove_event(state, "aaaa");
  ASSERT_EQ(state.events.size(), 1U);
  EXPECT_EQ(state.events[0].id, "bbbb");
}

// "open" is true when an enabled repeating event has no end date. "until" is the latest date among
// events that do end; a one-off ends on its start date. So a one-off on 1 March outlasts a daily
// event ending on 1 February, and an endless event gives no date of its own.
TEST(ScheduleOperations, CoverageTellsHowFarAheadTheScheduleIsFilled) {
  const auto coverage = [](std::vector<std::string_view> jsons) {
    std::vector<Event> events;
    for (const auto json : jsons) events.push_back(event(json));
    return json_dump(schedule_coverage(events));
  };
  EXPECT_EQ(coverage({}), R"({"open":false,"until":null})");
  EXPECT_EQ(coverage({R"({"enabled":false})"}), R"({"open":false,"until":null})");
  EXPECT_EQ(coverage({R"({"startDate":"2026-03-01"})",
                      R"({"repeat":"daily","startDate":"2026-01-01","endDate":"2026-02-01"})"}),
            R"({"open":false,"until":"2026-03-01"})");
  EXPECT_EQ(coverage({R"({"repeat":"daily","startDate":"2026-01-01"})"}),
            R"({"open":true,"until":null})");
  EXPECT_EQ(
      coverage({R"({"repeat":"daily","startDate":"2026-01-01"})", R"({"startDate":"2026-05-10"})"}),
      R"({"open":true,"until":"2026-05-10"})");
}

TEST(ScheduleOperations, RowsHoldHiddenEventsToo) {
  InZone zone("UTC");
  const std::vector<Event> events = {event(
      R"({"id":"hidden","action":"stream_start","time":"08:00","startDate":"2026-06-01","host":"Ann"})")};
  const Json rows = schedule_range_rows(events, local_ms(2026, 6, 1), local_ms(2026, 6, 2));
  ASSERT_EQ(rows.size(), 1U);
  // The whole text is compared, so a field added to the rows shows up here. The doubled braces are
  // how fmt writes a literal brace, and the placeholder takes 08:00 UTC in milliseconds.
  EXPECT_EQ(
      json_dump(rows[0]),
      fmt::format(
          R"({{"action":"stream_start","at":{},"color":"#ffb020","durationMin":0,"host":"Ann","id":"hidden","mode":"soft","name":"Untitled event"}})",
          local_ms(2026, 6, 1, 8)));
}

// Publishing puts a new Schedule in place and raises the version by one instead of editing the old
// one. A reader that took a snapshot can go on using it without a lock.
TEST(Scheduler, PublishesEachChangeAsAVersionThatHoldersKeep) {
  SchedulerState initial;
  initial.events = {event(R"({"id":"a"})")};
  Scheduler scheduler(std::move(initial));
  const std::shared_ptr<const Schedule> first = scheduler.snapshot();
  ASSERT_EQ(first->events.size(), 1U);
  EXPECT_EQ(scheduler.state.lock()->events.size(), 1U);

  const auto second = scheduler.publish({event(R"({"id":"a"})"), event(R"({"id":"b"})")});
  // Compares pointers: the snapshot is the very object that publish returned, not an equal copy.
  EXPECT_EQ(scheduler.snapshot(), second);
  EXPECT_EQ(second->version, first->version + 1);
  EXPECT_EQ(first->events.size(), 1U) << "a holder's version never changes";
}

}  // namespace
}  // namespace solvane
