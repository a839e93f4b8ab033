// A day plan for a busy station: 200 campaigns over the default break clock of 34 breaks, a
// quarter of them booked at clock times, the rest spread over daily windows, from a library of
// 10,000 tracks; the booked rows of a report over 401 days of it; and the certificate of
// broadcast of one campaign over 400 days of an as-run log of an item a minute, one in five a spot.

#include <benchmark/benchmark.h>

#include "ads/plan.h"
#include "ads/reports.h"
#include "base/local_time.h"
#include "library/library.h"
#include "logger/logger.h"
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

constexpr int kLoggedDays = 400;
constexpr int kItemsADay = 1'440;
constexpr int kItemsASpot = 5;

std::string campaign_id(int c) { return fmt::format("{:08x}-{}", c * 2654435761U, c % 10); }

/// Days of the as-run log as the playout writes them: music with no commercial data between
/// spots of the campaigns in turn.
void log_days(const Logger& logger, Date first) {
  int spot = 0;
  for (Date day = first; day < first + kLoggedDays; ++day) {
    std::string text;
    const UnixMs midnight = start_of_day(day);
    for (int i = 0; i < kItemsADay; ++i) {
      const UnixMs at = midnight + i * 60'000;
      Json entry{{"t", at},
                 {"title", fmt::format("Title {}", i)},
                 {"artist", fmt::format("Artist {}", i % 300)},
                 {"code", fmt::format("C{:06}", i)},
                 {"category", "Pop"},
                 {"trackId", fmt::format("{:014x}", i)},
                 {"playedSec", 180.0},
                 {"durationSec", 181.0},
                 {"source", "auto"},
                 {"status", "aired"},
                 {"kind", "music"},
                 {"ad", nullptr}};
      if (i % kItemsASpot == 0) {
        const int c = spot++ % kCampaigns;
        entry["kind"] = "advert";
        entry["title"] = fmt::format("Spot {}", c);
        entry["durationSec"] = 30.0;
        entry["playedSec"] = 30.0;
        entry["ad"] = {{"campaignId", campaign_id(c)},
                       {"clientId", fmt::format("client-{}", c % 40)},
                       {"breakId", fmt::format("b{}", i)},
                       {"breakAt", at}};
      }
      text += json_dump(entry) + '\n';
    }
    (void)write_file((logger.asrun_dir / format_date(day)) += ".jsonl", text);
  }
}

/// The printable certificate of one campaign over 400 days, as the commercials screen opens it.
void BM_CertificateOf400Days(benchmark::State& state) {
  static BusyStation busy;
  const Date first = kDay - (kLoggedDays - 1);
  static const bool logged = (log_days(busy.station.logger, first), true);
  benchmark::DoNotOptimize(logged);
  Commercials ads;
  const AdsSources sources{ads, *busy.station.store, *busy.library, busy.station.logger};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string page = ads_document(sources, {.campaign = campaign_id(7)}, {first, kDay},
                                          AdsReport::certificate, start_of_day(kDay) + 43'200'000);
    bytes = page.size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CertificateOf400Days)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace solvane
