/*
 * Checks how file names are read from the text of playlist files, and how playlists are saved,
 * stored, removed and published. Apart from the first test, which works on text alone, each test
 * puts a Playlists on the store of its own station. What save returns is compared with by_id and
 * with the stored document, where playlists lie under "items" by their id and removed ones under
 * "recycle". The last test holds one publish open while others are asked for.
 */
#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "base/guarded.h"
#include "base/json.h"
#include "library/playlist_file.h"
#include "library/playlist_store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;

TEST(PlaylistFile, ListsOnlyTheFileNames) {
  // In a FileN= line the name is all that follows the first equals sign, so File10=b=c.mp3 gives
  // b=c.mp3. An empty name or one starting with # gives no entry. File= without a number is taken
  // as a file name itself, and a leading byte order mark is dropped.
  const struct {
    const char* text;
    std::vector<std::string> entries;
  } cases[] = {
      {"[playlist]\nFile1=a.mp3\nTitle1=A\nLength1=180\nNumberOfEntries=1\nVersion=2\n", {"a.mp3"}},
      {"#EXTM3U\r\n#EXTINF:180,A - B\r\n  /m/a.mp3  \r\n\r\n", {"/m/a.mp3"}},
      {"\xef\xbb\xbf/m/first.mp3\nsecond.mp3", {"/m/first.mp3", "second.mp3"}},
      {"Title Song.mp3\nLength.wav\nVersion 2.flac\nNumberOfHits.mp3\nTitle3.mp3\nFiles.mp3",
       {"Title Song.mp3", "Length.wav", "Version 2.flac", "NumberOfHits.mp3", "Title3.mp3",
        "Files.mp3"}},
      {"File2=\nFilename.mp3\nFile=x.mp3\nFile10=b=c.mp3\nFile11=#EXTINF:1,A",
       {"Filename.mp3", "File=x.mp3", "b=c.mp3"}},
  };
  for (const auto& [text, entries] : cases) {
    EXPECT_EQ(playlist_file_entries(text), entries) << text;
  }
}

TEST(SavedPlaylist, IsRebuiltWithItsDefaultsAndLimits) {
  TestStation station;
  Playlists playlists(*station.store);
  // An id of 4 to 40 characters is kept; one of 3 or 41 is replaced by a new id of 36.
  const struct {
    std::string id;
    bool kept;
  } ids[] = {
      {"abc", false}, {"abcd", true}, {std::string(40, 'i'), true}, {std::string(41, 'i'), false}};
  for (const auto& [id, kept] : ids) {
    const Json saved = playlists.save(Json{{"id", id}}, 5);
    EXPECT_EQ(text_at(saved, "id") == id, kept) << id;
    EXPECT_EQ(text_at(saved, "id").size(), kept ? id.size() : 36U) << id;
    EXPECT_EQ(playlists.by_id(text_at(saved, "id")), saved);
  }

  Json items = Json::array({Json{{"type", "jingle"}, {"trackId", "x"}, {"foo", 1}},
                            Json{{"type", "stop"}, {"text", "News"}}, 7});
  // With the three items above this makes 6003, of which the first 5000 are kept.
  for (int i = 0; i < 6000; ++i) items.push_back(Json{{"trackId", i}});
  const Json saved =
      playlists.save(Json{{"id", "evening"}, {"name", std::string(130, 'n')}, {"items", items}}, 5);
  EXPECT_EQ(text_at(saved, "name"), std::string(120, 'n'));
  EXPECT_EQ(text_at(saved, "color"), "#4f8fff");
  EXPECT_EQ(int_at(saved, "updated"), 5);
  const Json& stored = member(saved, "items");
  EXPECT_EQ(stored.size(), 5000U);
  // An item is rebuilt with exactly four keys: foo is dropped, the type "jingle" turns into
  // "track", and what was not given is null.
  EXPECT_EQ(stored[0],
            (Json{{"category", nullptr}, {"text", nullptr}, {"trackId", "x"}, {"type", "track"}}));
  EXPECT_EQ(
      stored[1],
      (Json{{"category", nullptr}, {"text", "News"}, {"trackId", nullptr}, {"type", "stop"}}));
  EXPECT_EQ(text_at(stored[2], "type"), "track") << "an entry that is no object";
  EXPECT_EQ(
      stored[3],
      (Json{{"category", nullptr}, {"text", nullptr}, {"trackId", nullptr}, {"type", "track"}}))
      << "only a text names a track";
  EXPECT_EQ(playlists.by_id("evening"), saved);
  // A name that is given but empty stays empty; only a missing one becomes "Playlist".
  EXPECT_EQ(text_at(playlists.save(Json{{"name", ""}}, 5), "name"), "");
  EXPECT_EQ(text_at(playlists.save(Json::object(), 5), "name"), "Playlist");
}

TEST(SavedPlaylist, KeepsOfAnItemsTextsWhatRealUseNeeds) {
  TestStation station;
  Playlists playlists(*station.store);
  // Longer than every limit below, so each field shows its own cut.
  const std::string long_text(5000, 'y');
  const Json sent{{"items", Json::array({Json{{"type", "note"},
                                              {"trackId", long_text},
                                              {"category", long_text},
                                              {"text", long_text}}})}};
  const Json saved = playlists.save(sent, 5);
  const Json& item = member(saved, "items")[0];
  EXPECT_EQ(text_at(item, "trackId").size(), 200U);
  EXPECT_EQ(text_at(item, "category").size(), 80U);
  EXPECT_EQ(text_at(item, "text").size(), 4096U);
}

TEST(SavedPlaylist, IsStoredAsTheDocumentsTextAndReadAgainWhenReplacedElsewhere) {
  TestStation station;
  Playlists playlists(*station.store);
  const Json saved = playlists.save(Json{{"id", "morning"}, {"name", "Morning"}}, 5);
  const Json stored = store_get(*station.store, Doc::playlists);
  EXPECT_EQ(member(member(stored, "items"), "morning"), saved);
  // The text kept in memory must match the stored document byte for byte, and the sizes must agree
  // with the texts they describe.
  EXPECT_EQ(json_dump(stored), playlists.now()->document_text());
  EXPECT_EQ(playlists.now()->document_size(), playlists.now()->document_text().size());
  EXPECT_EQ(playlists.now()->items_size(), playlists.now()->items_text().size());

  // A restored backup replaces the document as a whole.
  store_put(*station.store, Doc::playlists, "items", Json{{"night", {{"id", "night"}}}});
  // The store was written without going through playlists, so by_id has to notice the new
  // document. It returns the entry as it stands there, with no defaults filled in.
  EXPECT_EQ(playlists.by_id("morning"), nullptr);
  EXPECT_EQ(playlists.by_id("night"), (Json{{"id", "night"}}));
}

TEST(SavedPlaylist, IsRemovedIntoTheRecycleListOnce) {
  TestStation station;
  Playlists playlists(*station.store);
  playlists.save(Json{{"id", "evening"}}, 5);
  for (int time = 0; time < 2; ++time) playlists.remove("evening", 9);
  playlists.remove("nothing", 9);
  EXPECT_EQ(store_get(*station.store, Doc::playlists, "items"), Json::object());
  const Json recycle = store_get(*station.store, Doc::playlists, "recycle");
  // Removing the playlist a second time, or an unknown id, adds nothing here.
  ASSERT_EQ(recycle.size(), 1U);
  EXPECT_EQ(text_at(recycle[0], "id"), "evening");
  EXPECT_EQ(int_at(recycle[0], "removedAt"), 9);
}

TEST(SavedPlaylist, ChangesMadeWhileThePlaylistsAreSentAreSentOnceMoreTogether) {
  TestStation station;
  Playlists playlists(*station.store);
  // Guarded because send may run on the extra thread as well as on this one.
  Guarded<std::vector<std::size_t>> sent;
  std::promise<void> release;
  const auto released = release.get_future().share();
  const auto send = [&](const PlaylistsPicture& picture) {
    sent.lock()->push_back(picture.items.size());
    // Only the first call waits. The lock taken for the size is released before the wait, so the
    // test can still read the list meanwhile.
    if (sent.lock()->size() == 1) released.wait();
  };
  std::thread first([&] { playlists.publish(send); });
  // The first publish must be inside send, with its picture of no playlists, before anything is
  // saved.
  ASSERT_TRUE(eventually([&] { return sent.lock()->size() == 1; }));
  for (int i = 0; i < 5; ++i) {
    playlists.save(Json{{"id", fmt::format("list-{}", i)}}, 5);
    // This has to return while the first send is still blocked, since the release comes only after
    // the loop.
    playlists.publish(send);
  }
  release.set_value();
  first.join();
  // The first send saw no playlists; the five requests made during it became a single send with
  // all five.
  EXPECT_EQ(sent.copy(), (std::vector<std::size_t>{0, 5}));
}

}  // namespace
}  // namespace solvane
