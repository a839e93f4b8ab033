/*
 * Checks the limit on the size of a stored document, which holds while a RequestWrites object is
 * alive. In that scope a write that makes a document larger and leaves it past its bound throws
 * TooLargeToStore and changes nothing. Documents with a list of removed records can make room
 * first by dropping the oldest of them. The call archive differs: it drops its oldest calls at the
 * bound outside a request as well.
 */
#include <gmock/gmock.h>

#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr std::size_t kCartsBound = stored_bytes_bound(Doc::carts);

/// A carts document of about that many bytes of text.
Json carts_of(std::size_t bytes) {
  // The syntax around the pad takes 21 bytes, so carts_of(kCartsBound) is just past the bound and
  // carts_of(kCartsBound - 100) is 79 bytes under it.
  return {{"banks", Json::array()}, {"pad", std::string(bytes, 'x')}};
}

TEST(StoreBounds, ARequestCannotGrowADocumentPastItsBound) {
  TestStation station;
  Store& store = *station.store;
  store_put(store, Doc::carts, carts_of(10));
  ASSERT_TRUE(store_flush(store));
  const auto on_disk = read_file(station.folder / "carts.json");

  const struct {
    std::string_view what;
    std::function<void()> write;
  } writes[] = {
      {"put", [&] { store_put(store, Doc::carts, carts_of(kCartsBound)); }},
      {"put of a member",
       [&] { store_put(store, Doc::carts, "pad", std::string(kCartsBound, 'y')); }},
      {"edit",
       [&] { store_edit(store, Doc::carts, [](Json& carts) { carts = carts_of(kCartsBound); }); }},
  };
  for (const auto& [what, write] : writes) {
    // Lives for one pass of the loop, so the checks after the loop run outside a request.
    const RequestWrites request;
    EXPECT_THROW(write(), TooLargeToStore) << what;
  }
  EXPECT_EQ(store_get(store, Doc::carts), carts_of(10)) << "nothing changed in memory";
  ASSERT_TRUE(store_flush(store));
  EXPECT_EQ(read_file(station.folder / "carts.json"), on_disk) << "nor on the disk";

  // Caught by hand because the text of the error is checked too, not just its type.
  try {
    const RequestWrites request;
    store_put(store, Doc::carts, carts_of(kCartsBound));
    ADD_FAILURE() << "taken";
  } catch (const TooLargeToStore& refused) {
    EXPECT_EQ(std::string_view(refused.what()),
              "Too large to store: the carts would take more than 16 MiB");
  }
}

TEST(StoreBounds, OnlyGrowthIsRefusedAndOnlyInARequest) {
  TestStation station;
  Store& store = *station.store;
  // The studio's own threads are never refused.
  store_put(store, Doc::carts, carts_of(kCartsBound + 100));
  const RequestWrites request;
  // One byte more than what is stored is refused. The same size, or a smaller one that is still
  // past the bound, is taken, so an oversized document can be cut down step by step.
  EXPECT_THROW(store_put(store, Doc::carts, carts_of(kCartsBound + 101)), TooLargeToStore);
  store_put(store, Doc::carts, carts_of(kCartsBound + 100));
  store_put(store, Doc::carts, carts_of(kCartsBound + 50));
  EXPECT_EQ(store_get(store, Doc::carts), carts_of(kCartsBound + 50)) << "smaller, though past it";
  store_put(store, Doc::carts, carts_of(kCartsBound - 100));
  // The stored document is now under the bound, so growing past it is refused again. The check
  // compares with what is stored.
  EXPECT_THROW(store_check_bound(store, Doc::carts, carts_of(kCartsBound)), TooLargeToStore);
  store_check_bound(store, Doc::carts, carts_of(kCartsBound - 100));
}

TEST(StoreBounds, RemovedRecordsGiveWayOldestFirstAtTheBound) {
  TestStation station;
  Store& store = *station.store;
  const std::string quarter(kCartsBound / 4, 'x');
  // The live item and two removed records fill three quarters of the bound. A fourth quarter then
  // goes past it, by the syntax and "newest".
  Json within{{"items", {{"live", quarter}}}, {"recycle", {quarter, quarter, "newest"}}};
  Json past = within;
  past["recycle"].push_back(quarter);
  Json document = past;
  store_make_room(store, Doc::carts, document, "recycle");
  EXPECT_EQ(document, past) << "outside a request, nothing is bounded";
  {
    const RequestWrites request;
    store_make_room(store, Doc::carts, within, "recycle");
    EXPECT_EQ(within["recycle"].size(), 3) << "within the bound";
    store_make_room(store, Doc::carts, document, "recycle");
    // Dropping the first record is enough, so the other three stay in their order, and the live
    // item is not touched.
    EXPECT_EQ(document["recycle"], Json({quarter, "newest", quarter}));
    EXPECT_TRUE(json_dump_size(document, kCartsBound));
  }

  // Stored past its bound already: only as much goes as the write adds.
  const Json stored{{"pad", std::string(kCartsBound, 'x')}, {"recycle", {"first", "second"}}};
  store_put(store, Doc::carts, stored);
  document = stored;
  // Adds 8 bytes, a comma and "third" in quotes. Dropping "first" with its comma frees the same 8,
  // which brings the document back to its stored size.
  document["recycle"].push_back("third");
  const RequestWrites request;
  store_make_room(store, Doc::carts, document, "recycle");
  EXPECT_EQ(document["recycle"], Json({"second", "third"}));
}

TEST(StoreBounds, AFinishedCallAtTheArchivesBoundPushesOutTheOldest) {
  TestStation station;
  Store& store = *station.store;
  constexpr std::size_t kHalf = stored_bytes_bound(Doc::callarchive) / 2;
  // The notes come to 100 bytes less than the bound and the syntax takes 64, so 36 bytes are left.
  // The next call has 200 bytes of notes, and only the loss of "oldest" makes room for it.
  store_put(store, Doc::callarchive,
            {{"items",
              {{{"id", "oldest"}, {"notes", std::string(kHalf, 'x')}},
               {{"id", "older"}, {"notes", std::string(kHalf - 100, 'y')}}}}});
  const auto ids = [&] {
    std::vector<std::string> all;
    for (const Json& item : store_view(store, Doc::callarchive)->at("items")) {
      all.push_back(item.at("id"));
    }
    return all;
  };
  {
    const RequestWrites request;
    store_append_callarchive(store, {{{"id", "new"}, {"notes", std::string(200, 'z')}}});
  }
  EXPECT_THAT(ids(), testing::ElementsAre("older", "new"));
  // A call that the phone ended, on the phone's own thread.
  store_append_callarchive(store, {{{"id", "rang"}, {"notes", std::string(kHalf, 'w')}}});
  // "older", "new" and "rang" would have the bound plus 100 bytes of notes. "older" goes, although
  // no request is open.
  EXPECT_THAT(ids(), testing::ElementsAre("new", "rang"));
}

}  // namespace
}  // namespace solvane
