// A year of the firing pass on a moved clock, with the studio stopped and started again at
// random: every occurrence fires at most once, and each that fell while the studio ran fires.
#include <gmock/gmock.h>

#include <map>
#include <random>

#include "scheduler/schedule.h"
#include "support/in_zone.h"

namespace solvane {
namespace {

constexpr UnixMs kSecond = 1000;
constexpr UnixMs kHour = 3'600'000;

std::vector<Event> year_of_events() {
  std::vector<Event> events;
  for (const std::string_view json : {
           // In the hours the clocks skip or repeat, in one zone or another.
           R"({"id":"d-0145","repeat":"daily","time":"01:45"})",
           R"({"id":"d-0215","repeat":"daily","time":"02:15"})",
           R"({"id":"d-0230","repeat":"daily","time":"02:30"})",
           R"({"id":"d-0000","repeat":"daily","time":"00:00"})",
           R"({"id":"d-2359","repeat":"daily","time":"23:59:59"})",
           R"({"id":"w-sun-wed","repeat":"weekly","days":[0,3],"time":"09:00"})",
           R"({"id":"w-sat","repeat":"weekly","days":[6],"time":"02:30"})",
           R"({"id":"m-31","repeat":"monthly","time":"12:00","startDate":"2026-01-31"})",
           R"({"id":"m-08","repeat":"monthly","time":"02:30","startDate":"2026-03-08"})",
           R"({"id":"weekdays","repeat":"weekdays","time":"06:00:30"})",
       }) {
    Json record = json_literal(json);
    if (!record.contains("startDate")) record["startDate"] = "2026-01-01";
    events.push_back(event_from_json(record, 0));
  }
  return events;
}

struct Run {
  UnixMs started;
  UnixMs stopped;
};

void run_a_year(const std::string& zone_name, std::uint32_t seed) {
  InZone zone(zone_name);
  std::mt19937 random(seed);
  const auto between = [&](UnixMs low, UnixMs high) {
    return std::uniform_int_distribution<UnixMs>(low, high)(random);
  };
  const UnixMs year_start = local_ms(2026, 1, 1);
  const UnixMs year_end = local_ms(2027, 1, 1);

  SchedulerState initial;
  initial.events = year_of_events();
  Json stored = scheduler_to_doc(initial);
  std::map<std::string, std::vector<UnixMs>> fired;
  std::vector<Run> runs;

  UnixMs now = year_start;
  while (now < year_end) {
    // A start reads the stored document, as the studio does.
    SchedulerState state = scheduler_from_doc(stored, now);
    scheduler_mark_past_fired(state, now);
    stored = scheduler_to_doc(state);
    const UnixMs stop_at = std::min(year_end, now + between(10 * kSecond, 20 * 24 * kHour));
    // It ran until its last pass: what falls after that is not its to fire.
    Run& run = runs.emplace_back(Run{now, now});
    for (; now <= stop_at; now += between(kSecond / 2, 80 * kSecond)) {
      run.stopped = now;
      const auto due = scheduler_take_due(state, now);
      for (const DueEvent& one : due) {
        fired[one.event.id + "@" + format_date(local_date(one.at))].push_back(now);
        EXPECT_LE(one.lateness_ms, kFiringWindowMs);
      }
      if (!due.empty()) stored = scheduler_to_doc(state);
    }
    // Down for a moment, an hour, or days.
    const UnixMs outages[] = {between(kSecond, 60 * kSecond), between(kSecond, 2 * kHour),
                              between(kHour, 80 * kHour)};
    now += outages[between(0, 2)];
  }

  const auto ran_at = [&](UnixMs at) {
    return std::ranges::any_of(
        runs, [&](const Run& run) { return run.started <= at && at <= run.stopped; });
  };
  std::size_t expected = 0;
  for (const ScheduleOccurrence& occurrence :
       schedule_occurrences(year_of_events(), year_start, year_end)) {
    const auto found = fired.find(occurrence.key);
    if (found != fired.end()) {
      EXPECT_EQ(found->second.size(), 1U) << zone_name << " fired twice: " << occurrence.key;
      EXPECT_GE(found->second.front(), occurrence.at) << occurrence.key;
    }
    if (!ran_at(occurrence.at)) continue;
    ++expected;
    EXPECT_NE(found, fired.end()) << zone_name << " missed " << occurrence.key;
  }
  EXPECT_GT(expected, 1500U) << zone_name;
  EXPECT_GT(runs.size(), 20U) << zone_name;
}

TEST(YearOfFiring, NewYork) { run_a_year("America/New_York", 1); }
TEST(YearOfFiring, Berlin) { run_a_year("Europe/Berlin", 2); }
TEST(YearOfFiring, LordHowe) { run_a_year("Australia/Lord_Howe", 3); }

// The nights of the clock changes are in the year above; here they are checked to be there.
TEST(YearOfFiring, TheSkippedHourStillAirs) {
  InZone zone("America/New_York");
  const auto found =
      schedule_occurrences(year_of_events(), local_ms(2026, 3, 8), local_ms(2026, 3, 9) - 1);
  const auto keyed = [&](std::string_view key) {
    return std::ranges::count(found, key, &ScheduleOccurrence::key);
  };
  EXPECT_EQ(keyed("d-0230@2026-03-08"), 1);
  EXPECT_EQ(keyed("m-08@2026-03-08"), 1);
  const auto fall =
      schedule_occurrences(year_of_events(), local_ms(2026, 11, 1), local_ms(2026, 11, 2) - 1);
  EXPECT_EQ(std::ranges::count(fall, "d-0145@2026-11-01", &ScheduleOccurrence::key), 1);
}

}  // namespace
}  // namespace solvane
