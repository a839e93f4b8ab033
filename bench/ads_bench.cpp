// A day plan for a busy station: 200 campaigns over the default break clock of 34 breaks, a
// quarter of them booked at clock times, the rest spread over daily windows, from a library of
// 10,000 tracks; and the booked rows of a report over 401 days of it.

#include <benchmark/benchmark.h>

#include "ads/plan.h"
#include "ads/reports.h"
#include "library/library.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr int kCampaigns = 200;
constexpr int kTracks = 10'000;
const Date kDay(2026, 5, 28);

struct BusyStation {
  BusyStation() {
    {
      const auto db = library->db.lock();
      for (int i = 0; i < kTracks; ++i) {
        db->tracks.put({.id = fmt::format("{:014x}", i * 7919),
                        .kind = TrackKind::advert,
                        .title = fmt::format("Spot {}", i),
                        .duration = 15.0 + i % 46,
                        .cue_in = 0.2,
                        .playable = true});
      }
    }
    store_edit(*station.store, Doc::ads, [](Json& ads) {
      Json campaigns = Json::array();
      for (int c = 0; c < kCampaigns; ++c) {
        Json spots = Json::array();
        for (int s = 0; s < 1 + c % 5; ++s)
          spots.push_back(fmt::format("{:014x}", (c * 5 + s) * 7919));
        Json campaign{{"id", fmt::format("{:08x}-{}", c * 2654435761U, c % 10)},
                      {"clientId", fmt::format("client-{}", c % 40)},
                      {"spots", spots},
                      {"rotation", c % 3 == 0 ? "random" : "order"},
                      {"start", "2026-05-01"},
                      {"end", "2026-06-30"},
                      {"priority", 1 + c % 9}};
        if (c % 4 == 0) {
          campaign["mode"] = "times";
          campaign["times"] = {fmt::format("{:02}:{:02}", 6 + c % 16, c % 60), "12:00", "17:30"};
          campaign["exact"] = c % 8 == 0;
        } else {
          campaign["mode"] = "perDay";
          campaign["perDay"] = 2 + c % 7;
          campaign["from"] = fmt::format("{:02}:00", 6 + c % 4);
          campaign["to"] = fmt::format("{:02}:00", 14 + c % 9);
        }
        campaigns.push_back(std::move(campaign));
      }
      ads["campaigns"] = std::move(campaigns);
    });
  }
  TestStation station;
  std::unique_ptr<LibraryState> library = library_load(*station.store, station.notifier);
};

void BM_DayPlanOf200Campaigns(benchmark::State& state) {
  static BusyStation busy;
  std::size_t spots = 0;
  for (auto _ : state) {
    const DayPlan plan = ads_build_day_plan(*busy.station.store, *busy.library, kDay);
    spots = 0;
    for (const PlannedBreak& planned : plan) spots += planned.spots.size();
    benchmark::DoNotOptimize(plan);
  }
  state.counters["spots"] = static_cast<double>(spots);
}
BENCHMARK(BM_DayPlanOf200Campaigns)->Unit(benchmark::kMillisecond);

void BM_TodaysPlanFromTheCache(benchmark::State& state) {
  static BusyStation busy;
  Commercials ads;
  const UnixMs now = start_of_day(kDay) + 43'200'000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ads_today_plan(ads, *busy.station.store, *busy.library, now));
  }
}
BENCHMARK(BM_TodaysPlanFromTheCache)->Unit(benchmark::kMicrosecond);

/// The advertising schedule of the longest period a report covers, as the screen asks for it.
void BM_BookedRowsOf401Days(benchmark::State& state) {
  static BusyStation busy;
  Commercials ads;
  const AdsSources sources{ads, *busy.station.store, *busy.library, busy.station.logger};
  std::size_t rows = 0;
  for (auto _ : state) {
    const Json booked = ads_planned_rows(sources, {}, {kDay, kDay + 400});
    rows = booked.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_BookedRowsOf401Days)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
