// How long a press of a cached pad takes on the request's thread (start and stop, as-run entry
// included), and how fast a pad's file is decoded into the cache, as seconds of audio per second.

#include <benchmark/benchmark.h>

#include <set>

#include "automation/automation_fixture.h"
#include "automation/cart_wall.h"

namespace solvane {
namespace {

constexpr std::size_t kFileSeconds = 10;

struct Wall {
  Wall() {
    const fs::path file = station.folder / "bed.wav";
    write_file(file, numbered_wav(kFileSeconds * kSampleRate));
    library.db.lock()->tracks.put(
        {.id = "bed", .path = to_text(file), .duration = static_cast<double>(kFileSeconds)});
    store_put(*station.store, Doc::carts,
              json_literal(R"({"banks": [{"pads": [{"trackId": "bed", "label": "Bed"}]}]})"));
  }

  void drain() {
    while (commands.try_receive()) {
    }
  }

  TestStation station;
  LibraryState library{*station.store, station.notifier};
  EngineCommands commands;
  Guarded<std::set<std::uint32_t>> playing;
  CartWall wall{*station.store, library, commands, playing, station.notifier};
};

void BM_PressCachedPad(benchmark::State& state) {
  Wall bench;
  (void)cart_cache_load(bench.wall, "bed");
  for (auto _ : state) {
    benchmark::DoNotOptimize(carts_play_pad(bench.wall, 0, 0));
    bench.drain();
  }
}
BENCHMARK(BM_PressCachedPad);

void BM_DecodeIntoCache(benchmark::State& state) {
  Wall bench;
  for (auto _ : state) {
    bench.wall.cache.lock()->clear();
    benchmark::DoNotOptimize(cart_cache_load(bench.wall, "bed"));
  }
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kFileSeconds), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeIntoCache)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
