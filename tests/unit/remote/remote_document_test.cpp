/*
 * Checks how a remote line is brought into its stored form and how it gets its slot. Normalizing
 * comes first and replaces values that do not fit, then storing inserts or replaces the line by
 * its id. The slot ties a line to an input, so it must survive later saves and must not be given
 * twice, even when lines are saved at the same time.
 */
#include "remote/remote_document.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>
#include <vector>

#include "base/json.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

// Integers out of range move to the nearest limit, while other types give the default. The default
// port depends on the kind, 1935 for "rtmp" and 9000 for "srt". The kind is matched exactly, so
// "RTMP" becomes "srt". A stream key loses unsuitable characters, and the second argument takes
// its place if nothing is left.
TEST(RemoteNormalize, KeepsOnlyWhatTheRulesAllow) {
  const struct {
    Json given;
    std::string key;
    Json expected;
  } cases[] = {
      {{{"kind", "RTMP"}, {"port", 80}, {"latencyMs", 10}}, "kind", "srt"},
      {{{"kind", "RTMP"}, {"port", 80}, {"latencyMs", 10}}, "port", 1024},
      {{{"kind", "RTMP"}, {"port", 80}, {"latencyMs", 10}}, "latencyMs", 50},
      {{{"kind", "rtmp"}, {"port", "x"}}, "port", 1935},
      {{{"port", "x"}, {"latencyMs", 2.5}}, "port", 9000},
      {{{"latencyMs", 2.5}}, "latencyMs", 800},
      {{{"streamKey", "a b/c_d-e"}}, "streamKey", "abc_d-e"},
      {{{"streamKey", "/ /"}}, "streamKey", "in"},
      {{{"name", 5}}, "name", "Remote"},
      {{{"id", "ab-12"}}, "id", "ab-12"},
      {{{"slot", -3}}, "slot", 0},
      {{{"autoStart", "yes"}}, "autoStart", false},
  };
  for (const auto& [given, key, expected] : cases) {
    EXPECT_EQ(remote_normalize(given, "in")[key], expected) << given.dump() << " " << key;
  }
  const Json fresh = remote_normalize(Json(), "in");
  EXPECT_EQ(text_at(fresh, "id").size(), 36U);
  EXPECT_EQ(fresh.size(), 9U);
}

struct RemoteStore : testing::Test {
  Json save(Json line) {
    return remote_store_line(*station.store, remote_normalize(line, "in")).first;
  }
  TestStation station;
};

// A new line without a slot gets the one after the highest in use, so "line-c" gets 4 and the gap
// at 2 stays open.
TEST_F(RemoteStore, GivesNewLinesTheNextSlotAndKeepsAnExistingLinesSlot) {
  EXPECT_EQ(save({{"id", "line-a"}})["slot"], 1);
  EXPECT_EQ(save({{"id", "line-b"}, {"slot", 3}})["slot"], 3);
  EXPECT_EQ(save({{"id", "line-c"}})["slot"], 4);
  EXPECT_EQ(save({{"id", "line-d"}, {"slot", 7}})["slot"], 7);
  // Saved again without a slot, a line stays on the input its strip hears.
  const auto [again, is_new] =
      remote_store_line(*station.store, remote_normalize({{"id", "line-a"}, {"name", "B"}}, "in"));
  EXPECT_FALSE(is_new);
  EXPECT_EQ(again["slot"], 1);
  EXPECT_EQ(remote_find(*station.store, "line-a").value()["name"], "B");
  EXPECT_EQ(elements(member(*store_view(*station.store, Doc::remotes), "items")).size(), 4U);
}

// Finding the next slot and writing the line must be one step, or two threads could read the same
// highest slot.
TEST_F(RemoteStore, ConcurrentSavesNeverShareASlot) {
  std::vector<std::jthread> savers;
  for (int i = 0; i < 8; ++i) {
    savers.emplace_back([this, i] { save({{"id", fmt::format("line-{}", i)}}); });
  }
  // Destroying the threads joins them, so the store is read after the last save. The set drops
  // duplicates, so eight entries mean eight different slots.
  savers.clear();
  std::set<std::int64_t> slots;
  for (const Json& line : elements(member(*store_view(*station.store, Doc::remotes), "items"))) {
    slots.insert(int_at(line, "slot"));
  }
  EXPECT_EQ(slots.size(), 8U);
}

}  // namespace
}  // namespace solvane
