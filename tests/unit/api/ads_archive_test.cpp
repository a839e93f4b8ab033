/*
 * Checks that removed clients and campaigns move from their list in the ads document to its
 * archive. A client can go only when no campaign names it, so the test archives the campaign
 * first.
 */
#include "api/ads_archive.h"

#include <gmock/gmock.h>

#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr UnixMs kNow = 1'780'000'000'000;

TEST(AdsArchive, RemovedRecordsMoveToTheArchive) {
  TestStation station;
  Store& store = *station.store;
  store_edit(store, Doc::ads, [](Json& ads) {
    ads["clients"] = {{{"id", "a"}, {"name", "First"}}, {{"id", "b"}, {"name", "Second"}}};
    // The text among the records must neither stop the search nor get lost.
    ads["campaigns"] = {"stray", {{"id", "k"}, {"clientId", "a"}}};
  });
  EXPECT_FALSE(ads_archive_client(store, "a", kNow)) << "a campaign still names it";
  // A refusal leaves the document untouched; not even an empty archive is created.
  EXPECT_EQ(store_get(store, Doc::ads, "clients").size(), 2);
  EXPECT_EQ(store_get(store, Doc::ads, "archive"), nullptr);

  ads_archive_removed(store, "campaigns", "k", kNow);
  // An id that is not in the list adds nothing to the archive.
  ads_archive_removed(store, "campaigns", "nothing", kNow);
  EXPECT_TRUE(ads_archive_client(store, "a", kNow));
  EXPECT_EQ(store_get(store, Doc::ads, "campaigns"), Json({"stray"}));
  EXPECT_EQ(store_get(store, Doc::ads, "clients"), Json({{{"id", "b"}, {"name", "Second"}}}));
  // Records keep their own members and gain the time and the list they came from, in the order of
  // removal.
  EXPECT_EQ(store_get(store, Doc::ads, "archive"),
            Json({{{"id", "k"}, {"clientId", "a"}, {"archivedAt", kNow}, {"list", "campaigns"}},
                  {{"id", "a"}, {"name", "First"}, {"archivedAt", kNow}, {"list", "clients"}}}));
}

TEST(AdsArchive, AListThatIsNoListMovesNothing) {
  TestStation station;
  store_edit(*station.store, Doc::ads, [](Json& ads) { ads["campaigns"] = "broken"; });
  ads_archive_removed(*station.store, "campaigns", "k", kNow);
  EXPECT_EQ(store_get(*station.store, Doc::ads, "campaigns"), "broken");
  EXPECT_EQ(store_get(*station.store, Doc::ads, "archive"), nullptr);
}

}  // namespace
}  // namespace solvane
