// A week of 500 events, daily, weekly and monthly, in a zone with clock changes: expanding the
// week's occurrences, building the guide's week, and its HTML page and calendar feed.

#include <benchmark/benchmark.h>

#include "base/local_time.h"
#include "guide/guide.h"

namespace solvane {
namespace {

constexpr int kEvents = 500;
constexpr UnixMs kWeekMs = 7 * 86'400'000;

// The remainders of i spread the events over rules, days and hours the same way in every run.
// Event 7, for example, repeats monthly from 2026-01-08 at 07:49 for 37 minutes. The start day
// stays within 1 to 28, so the date exists in January, months before the week measured.
std::vector<Event> five_hundred_events() {
  set_local_zone("Europe/Berlin");
  std::vector<Event> events;
  const char* const repeats[] = {"daily", "weekly", "monthly", "weekdays", "weekends"};
  for (int i = 0; i < kEvents; ++i) {
    events.push_back(
        event_from_json({{"id", fmt::format("event-{}", i)},
                         {"name", fmt::format("Programme {}", i)},
                         {"host", "Host & guest"},
                         {"description", "What the show is about, in a sentence or two."},
                         {"repeat", repeats[i % 5]},
                         {"days", {i % 7, (i + 3) % 7}},
                         {"time", fmt::format("{:02}:{:02}", i % 24, (i * 7) % 60)},
                         {"startDate", fmt::format("2026-01-{:02}", 1 + i % 28)},
                         {"durationMin", 30 + i % 90}},
                        0));
  }
  return events;
}

// The week the clocks go back, with its extra hour.
const UnixMs kNow = 1'792'800'000'000;

// The window is a fixed 168 hours from 2026-10-24 00:00 UTC, 02:00 in Berlin; with the extra hour
// it ends at 01:00 local time.
void BM_WeekOfOccurrences(benchmark::State& state) {
  const auto events = five_hundred_events();
  for (auto _ : state) benchmark::DoNotOptimize(schedule_occurrences(events, kNow, kNow + kWeekMs));
}
BENCHMARK(BM_WeekOfOccurrences)->Unit(benchmark::kMillisecond);

void BM_GuideWeek(benchmark::State& state) {
  const auto events = five_hundred_events();
  for (auto _ : state) benchmark::DoNotOptimize(guide_week(events, 0, kNow));
}
BENCHMARK(BM_GuideWeek)->Unit(benchmark::kMillisecond);

// The week is built again in each pass, so the cost of the HTML alone is this time less that of
// BM_GuideWeek.
void BM_GuidePage(benchmark::State& state) {
  const auto events = five_hundred_events();
  for (auto _ : state) {
    benchmark::DoNotOptimize(guide_html(guide_week(events, 0, kNow), {.station_name = "Radio"}));
  }
}
BENCHMARK(BM_GuidePage)->Unit(benchmark::kMillisecond);

// The feed starts from the events rather than a built week, so BM_GuideWeek is no part to subtract
// here.
void BM_FourWeekFeed(benchmark::State& state) {
  const auto events = five_hundred_events();
  for (auto _ : state) benchmark::DoNotOptimize(guide_ics(events, "Radio", kNow));
}
BENCHMARK(BM_FourWeekFeed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
