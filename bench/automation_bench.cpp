// How long a press of a cached pad takes on the request's thread (start and stop, as-run entry
// included), how fast a pad's file is decoded into the cache, as seconds of audio per second, and
// how long the Auto-DJ's pick over a large library holds the automation lock in the tick, and how
// long building the saved session of a full rundown holds it, in the tick and in every request that
// stores the session before it answers.

#include <benchmark/benchmark.h>

#include <set>

#include "automation/automation.h"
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

constexpr std::size_t kLibraryTracks = 50'000;
constexpr std::size_t kArtists = 5'000;

struct BigLibrary {
  BigLibrary() {
    const auto db = library.db.lock();
    for (std::size_t i = 0; i < kLibraryTracks; ++i) {
      db->tracks.put({.id = fmt::format("t{}", i),
                      .path = fmt::format("/music/{}.mp3", i),
                      .category = "Pop",
                      .title = fmt::format("Title {}", i),
                      .artist = fmt::format("Artist {}", i % kArtists),
                      .duration = 180,
                      .playable = true});
    }
  }

  TestStation station;
  LibraryState library{*station.store, station.notifier};
  EngineCommands commands;
  PlayoutLinks links{.store = *station.store,
                     .library = library,
                     .notifier = station.notifier,
                     .engine = commands,
                     .clock = real_clock(),
                     .load_deck = {},
                     .now_playing = {}};
  Automation automation;
};

void BM_AutoDjPickOverLargeLibrary(benchmark::State& state) {
  BigLibrary bench;
  // A rundown as long as the artist separation looks back.
  for (std::size_t i = 0; i < 10; ++i) {
    bench.automation.rundown.push_back(
        Item{.type = "track", .track_id = fmt::format("t{}", i), .state = "done"});
  }
  for (auto _ : state) {
    bench.automation.session_plays.clear();
    benchmark::DoNotOptimize(autodj_pick(bench.automation, bench.links, "Pop", false));
  }
}
BENCHMARK(BM_AutoDjPickOverLargeLibrary)->Unit(benchmark::kMillisecond);

Automation full_rundown() {
  Automation automation;
  for (std::size_t i = 0; i < 10'000; ++i) {
    automation.rundown.push_back(rundown_item_from_json(
        Json{{"type", "note"}, {"text", fmt::format("{:>60}", i)}, {"source", "playlist"}}));
  }
  return automation;
}

/// The whole save, most of it after the lock.
void BM_SessionOfAFullRundown(benchmark::State& state) {
  const Automation automation = full_rundown();
  for (auto _ : state) benchmark::DoNotOptimize(rundown_save(automation, 0));
}
BENCHMARK(BM_SessionOfAFullRundown)->Unit(benchmark::kMillisecond);

/// What the save does under the lock: a copy of the 800 items it keeps.
void BM_SavedItemsCopied(benchmark::State& state) {
  const Automation automation = full_rundown();
  for (auto _ : state) {
    std::vector<Item> kept(automation.rundown.end() - 800, automation.rundown.end());
    benchmark::DoNotOptimize(kept);
  }
}
BENCHMARK(BM_SavedItemsCopied)->Unit(benchmark::kMillisecond);

/// A screen's snapshot of a full rundown: what it takes under the automation's lock.
void BM_SnapshotUnderTheLock(benchmark::State& state) {
  const Automation automation = full_rundown();
  for (auto _ : state) benchmark::DoNotOptimize(automation_picture(automation));
}
BENCHMARK(BM_SnapshotUnderTheLock)->Unit(benchmark::kMillisecond);

/// The whole of it, the rundown's text included, which was all under the lock before.
void BM_SnapshotOfAFullRundown(benchmark::State& state) {
  const Automation automation = full_rundown();
  for (auto _ : state)
    benchmark::DoNotOptimize(automation_snapshot(automation_picture(automation)));
}
BENCHMARK(BM_SnapshotOfAFullRundown)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
