// The library's listing and save at 50,000 synthetic tracks: the JSON built, and its text.

#include <benchmark/benchmark.h>

#include "base/json.h"
#include "library/document.h"
#include "library/operations.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr int kTracks = 50'000;

struct BigLibrary {
  BigLibrary() {
    const auto db = state->db.lock();
    for (int i = 0; i < kTracks; ++i) {
      // Multiples of 7919 in hex give distinct ids of one width: track 1 is 00000000001eef. The
      // largest product, 395,942,081, fits an int, which would overflow at some 271,000 tracks.
      db->tracks.put(
          {.id = fmt::format("{:014x}", i * 7919),
           .code = fmt::format("HT-{:04}", i + 1),
           .path = fmt::format("/media/music/folder-{}/{:06} - Artist - Title.mp3", i / 500, i),
           .folder_id = "0123456789abcd",
           .category = "Hits",
           .title = fmt::format("Title {}", i),
           .artist = fmt::format("Artist {}", i % 97),
           .album = "Album",
           .duration = 200.5,
           .lufs = -14.2,
           .peak = -0.9,
           .plays = 12,
           .added = 1'780'000'000'000,
           .mtime = 1'780'000'000'000,
           .size = 4'000'000,
           .playable = true});
    }
  }
  // The station stands first because the library is loaded from its store; members are destroyed
  // in reverse, so the store outlives the library.
  TestStation station;
  std::unique_ptr<LibraryState> state = library_load(*station.store, station.notifier);
};

BigLibrary& big_library() {
  static BigLibrary library;
  return library;
}

void BM_ListingBuilt(benchmark::State& state) {
  // Builds the shared library before the timed loop, so that the first pass does not include
  // making 50,000 tracks.
  big_library();
  for (auto _ : state) benchmark::DoNotOptimize(library_list(*big_library().state));
}

void BM_ListingAsText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json_dump(library_list(*big_library().state)));
}

// The same listing asked for as text in one call, to set against building the Json value and
// dumping it.
void BM_ListingWrittenAsText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(library_list_text(*big_library().state));
}

void BM_SavedDocument(benchmark::State& state) {
  for (auto _ : state) {
    // The lock is a temporary that ends with this statement: it covers taking the picture, not
    // making the document from it. Both are timed.
    const LibraryPicture picture(*big_library().state->db.lock());
    benchmark::DoNotOptimize(json_dump(library_to_document(picture)));
  }
}

void BM_SavedDocumentWrittenAsText(benchmark::State& state) {
  for (auto _ : state) {
    const LibraryPicture picture(*big_library().state->db.lock());
    benchmark::DoNotOptimize(library_document_text(picture));
  }
}

BENCHMARK(BM_ListingBuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingAsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWrittenAsText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedDocumentWrittenAsText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace solvane
