// How long writing a small document at once takes (the schedule, as the tick writes it when an
// event comes due, or the session before a request answers) while the flush writes the largest
// real playlists (72 MB) on another thread, as the flush does when they change in every period.
// Reports the mean and the longest of those writes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr std::size_t kPlaylistsBytes = 72'000'000;

void BM_WriteBesideALargeWrite(benchmark::State& state) {
  TestStation station;
  auto large = std::make_shared<const std::string>(R"({"items":")" +
                                                   std::string(kPlaylistsBytes, 'x') + R"("})");
  std::atomic<bool> writing = false;
  std::jthread flushing([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      store_put_text(*station.store, Doc::playlists, [large, &writing] {
        writing = true;
        return *large;
      });
      store_flush(*station.store);
      // As the flush does, with the playlists changed again in every period.
      std::this_thread::sleep_for(300ms);
    }
  });
  eventually([&] { return writing.load(); });
  int n = 0;
  double longest = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    store_put(*station.store, Doc::schedule, "n", ++n);
    benchmark::DoNotOptimize(store_flush_now(*station.store, Doc::schedule));
    longest = std::max(
        longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  state.counters["longest_ms"] = longest;
}
BENCHMARK(BM_WriteBesideALargeWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

/// A schedule edit of 2,000 daily programmes as the studio stores it: the events replaced whole,
/// beside what has fired. This is what the edit does while it holds the document's turn, which
/// the tick waits for when a programme comes due.
void BM_EventsReplacedInALargeSchedule(benchmark::State& state) {
  TestStation station;
  Json events = Json::array();
  for (int i = 0; i < 2'000; ++i) {
    events.push_back({{"id", fmt::format("ev{:04}", i)},
                      {"title", fmt::format("Programme {}", i)},
                      {"days", {0, 1, 2, 3, 4, 5, 6}},
                      {"time", "06:00"},
                      {"duration", 60},
                      {"action", "playlist"},
                      {"target", fmt::format("pl{:03}", i % 200)},
                      {"notes", std::string(200, 'n')}});
  }
  store_put(*station.store, Doc::schedule, Json{{"events", events}, {"fired", Json::object()}});
  for (auto _ : state) {
    state.PauseTiming();
    Json changed = events;
    state.ResumeTiming();
    store_put(*station.store, Doc::schedule, "events", std::move(changed));
  }
}
BENCHMARK(BM_EventsReplacedInALargeSchedule)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
