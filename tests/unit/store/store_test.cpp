/*
 * Covers loading, changing and saving the store's documents, then the defaults that complete the
 * settings. A load takes the main file, else its ".bak", else the default document, and keeps a
 * copy of a file that does not read. A change stays in memory until a flush, which writes the
 * changed documents through a ".tmp" file and keeps the earlier version as ".bak". A failed write
 * leaves its document due for the next flush. Several tests load a second store from the same
 * folder, to see what really reached the disk.
 */
#include "store/store.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "store/settings.h"
#include "support/test_station.h"

namespace solvane {
namespace {

TEST(Store, KeepsThePreviousVersionAsBak) {
  TestStation station;
  // Two saves are needed: the first has no earlier file to keep. "banks" comes from the default
  // carts document.
  for (const int version : {1, 2}) {
    store_put(*station.store, Doc::carts, "version", version);
    ASSERT_TRUE(store_flush(*station.store));
  }
  EXPECT_EQ(read_file(station.folder / "carts.json"), R"({"banks":[],"version":2})");
  EXPECT_EQ(read_file(station.folder / "carts.json.bak"), R"({"banks":[],"version":1})");
  EXPECT_FALSE(path_exists(station.folder / "ads.json")) << "only changed documents are written";
}

// A save that wrote into the ".bak" where it stands would leave it half written when the studio
// is killed part-way; what was opened before the save must therefore stay whole.
TEST(Store, ReplacesTheBakRatherThanWritingIntoIt) {
  TestStation station;
  for (const int version : {1, 2}) {
    store_put(*station.store, Doc::carts, "version", version);
    ASSERT_TRUE(store_flush(*station.store));
  }
  // An open file follows the file itself, not its name. The handle still reads version 1 after the
  // third save, while the name "carts.json.bak" already leads to version 2.
  auto previous = File::open_for_reading(station.folder / "carts.json.bak");
  ASSERT_TRUE(previous);
  store_put(*station.store, Doc::carts, "version", 3);
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_EQ(previous->read_to_end(), R"({"banks":[],"version":1})");
  EXPECT_EQ(read_file(station.folder / "carts.json.bak"), R"({"banks":[],"version":2})");
  EXPECT_FALSE(path_exists(station.folder / "carts.json.bak.tmp"));
}

TEST(Store, WritesADocumentHeldAsTextLikeAnyOther) {
  TestStation station;
  store_put(*station.store, Doc::carts, "version", 1);
  // The text says version 0 but the document says 1, so the text is not taken. Held text must mean
  // the same as the document, or a flush would write something else than readers see.
  store_hold_as_text(*station.store, Doc::carts, [] { return R"({"banks":[],"version":0})"; });
  EXPECT_EQ(store_get(*station.store, Doc::carts, "version"), 1) << "not the document's text";
  store_hold_as_text(*station.store, Doc::carts, [] { return R"({"banks":[],"version":1})"; });
  EXPECT_EQ(store_get(*station.store, Doc::carts, "version"), 1);
  ASSERT_TRUE(store_flush(*station.store));
  // Unlike holding a text, putting one replaces the document: the next read gives version 2, taken
  // from the text.
  store_put_text(*station.store, Doc::carts, [] { return R"({"banks":[],"version":2})"; });
  EXPECT_EQ(store_get(*station.store, Doc::carts, "version"), 2);
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_EQ(read_file(station.folder / "carts.json"), R"({"banks":[],"version":2})");
  EXPECT_EQ(read_file(station.folder / "carts.json.bak"), R"({"banks":[],"version":1})");
  // An edit works on a document that was last given as text, and the flush then writes the edited
  // value rather than the older text.
  store_edit(*station.store, Doc::carts, [](Json& carts) { carts["version"] = 3; });
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_EQ(read_file(station.folder / "carts.json"), R"({"banks":[],"version":3})");
}

TEST(Store, RecoversFromBakWithoutLosingEitherFile) {
  // A file cut off in the middle, a byte that is not valid UTF-8, extra text after a complete
  // value, and an empty file. Each must count as damaged.
  for (const std::string damage : {"{\"banks\":[", "{\"a\":\"\xff\"}", "{} x", ""}) {
    TempFolder folder;
    write_file(folder / "carts.json", damage);
    write_file(folder / "carts.json.bak", R"({"good":true})");

    const auto store = store_load(folder.path());
    // The value comes from the ".bak", and "banks" is filled in from the default document.
    EXPECT_EQ(store_get(*store, Doc::carts), json_literal(R"({"banks":[],"good":true})"));
    store_put(*store, Doc::carts, "good", false);
    ASSERT_TRUE(store_flush(*store));

    EXPECT_THAT(files_named(folder.path(), "carts.corrupt-"), testing::ElementsAre(damage));
    // The ".bak" still has its first content. Had the damaged main file taken its place as the
    // earlier version, the one good file would be gone.
    EXPECT_EQ(read_file(folder / "carts.json.bak"), R"({"good":true})");
  }
}

TEST(Store, LoadsTheFirstFileThatReadsAndWarnsOnlyOfTheBak) {
  // One state of the two files before the load, and what must follow. An empty optional means that
  // the file does not exist.
  struct Case {
    std::string_view what;
    std::optional<std::string> main, bak;
    std::string loaded;
    std::size_t main_copies, bak_copies;
    bool warned;
    /// What the ".bak" holds once the document has been written.
    std::string bak_after_write;
  };
  const std::string good = R"({"from":"main"})";
  const std::string backup = R"({"from":"bak"})";
  const std::string bad = "{\"from\":";
  // JSON that parses but is no object counts as damaged, as "[1]" and "2" show. A good main file
  // settles the matter: the bad ".bak" beside it is neither copied nor warned of, and the next
  // save replaces it. For a damaged main file one copy is made, one warning is logged if the
  // ".bak" reads, and the save leaves the ".bak" as it was.
  const std::vector<Case> cases{
      {"no files", {}, {}, R"({"banks":[]})", 0, 0, false, ""},
      {"a good main file", good, bad, R"({"banks":[],"from":"main"})", 0, 0, false, good},
      {"only the bak", {}, backup, R"({"banks":[],"from":"bak"})", 0, 0, true, backup},
      {"a damaged main file", bad, backup, R"({"banks":[],"from":"bak"})", 1, 0, true, backup},
      {"both damaged", bad, bad, R"({"banks":[]})", 1, 1, false, bad},
      {"no object", "[1]", backup, R"({"banks":[],"from":"bak"})", 1, 0, true, backup},
      {"no object either", "[1]", "2", R"({"banks":[]})", 1, 1, false, "2"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempFolder folder;
    if (test.main) write_file(folder / "carts.json", *test.main);
    if (test.bak) write_file(folder / "carts.json.bak", *test.bak);
    const CapturedRecords records;

    const auto store = store_load(folder.path());

    EXPECT_EQ(store_get(*store, Doc::carts), json_literal(test.loaded));
    EXPECT_EQ(files_named(folder.path(), "carts.corrupt-").size(), test.main_copies);
    // The copy's name replaces the last extension, so copies of "carts.json.bak" start with
    // "carts.json.corrupt-" and are told apart from those of the main file.
    EXPECT_EQ(files_named(folder.path(), "carts.json.corrupt-").size(), test.bak_copies);
    EXPECT_EQ(records.at(LogLevel::warn).size(), test.warned ? 1 : 0);
    EXPECT_EQ(read_file(folder / "carts.json").value_or(""), test.main.value_or(""))
        << "loading changes no file";

    store_put(*store, Doc::carts, "written", true);
    ASSERT_TRUE(store_flush(*store));
    // Only a main file that was read becomes the ".bak". In the other rows it keeps its content,
    // even where that is damaged.
    EXPECT_EQ(read_file(folder / "carts.json.bak").value_or(""), test.bak_after_write);
  }
}

TEST(Store, MovesAsideWhatItCouldNotCopyAside) {
  TempFolder folder;
  // Folders stand where the two files belong. They cannot be copied like a file, so they are still
  // in the way when the store wants to write.
  make_folders(folder / "carts.json" / "precious");
  make_folders(folder / "carts.json.bak" / "precious");
  const auto store = store_load(folder.path());
  for (const int version : {1, 2}) {
    store_put(*store, Doc::carts, "version", version);
    ASSERT_TRUE(store_flush(*store));
  }

  EXPECT_EQ(read_file(folder / "carts.json"), R"({"banks":[],"version":2})");
  EXPECT_EQ(read_file(folder / "carts.json.bak"), R"({"banks":[],"version":1})");
  const auto kept = list_folder(folder.path());
  // Both folders are still there under other names, with what was in them.
  EXPECT_EQ(std::count_if(kept.begin(), kept.end(),
                          [](const fs::path& p) { return is_folder(p / "precious"); }),
            2);
}

TEST(Store, WritesAMissingMainFileBeforeItTakesTheBaksPlace) {
  TempFolder folder;
  write_file(folder / "carts.json.bak", R"({"v":0})");
  const auto store = store_load(folder.path());
  EXPECT_EQ(store_get(*store, Doc::carts, "v"), 0);

  store_put(*store, Doc::carts, "v", 1);
  ASSERT_TRUE(store_flush(*store));
  // The ".bak" was the only file when this save began, so it stays until a main file exists. The
  // second save then moves version 1 into its place.
  EXPECT_EQ(read_file(folder / "carts.json.bak"), R"({"v":0})");
  store_put(*store, Doc::carts, "v", 2);
  ASSERT_TRUE(store_flush(*store));
  EXPECT_EQ(read_file(folder / "carts.json.bak"), R"({"banks":[],"v":1})");
}

TEST(Store, AppendsCallsToTheArchiveAndNothingForNoCalls) {
  TestStation station;
  // An empty list does not even mark the document as changed, so the flush has nothing to write.
  store_append_callarchive(*station.store, {});
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_FALSE(path_exists(station.folder / "callarchive.json"));

  // A value of the wrong type under "items" is replaced by a new list, so the calls are not lost.
  // The second append then adds at the end.
  store_put(*station.store, Doc::callarchive, "items", "not a list");
  store_append_callarchive(*station.store, {1, 2});
  store_append_callarchive(*station.store, {3});
  EXPECT_EQ(store_get(*station.store, Doc::callarchive, "items"), json_literal("[1,2,3]"));
}

TEST(Documents, DefaultsAreNewSkeletonsEachTime) {
  for (const Doc doc : {Doc::settings, Doc::security, Doc::server}) {
    EXPECT_EQ(store_default_doc(doc), Json::object()) << kDocNames[doc];
  }
  // Changing this copy must not reach the defaults, which the last check on the breaks asks for
  // anew.
  Json ads = store_default_doc(Doc::ads);
  ASSERT_EQ(ads["breaks"].size(), 2);
  for (const Json& slot : ads["breaks"]) {
    EXPECT_EQ(slot["hours"], json_literal("[6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22]"));
    EXPECT_EQ(slot["days"], json_literal("[0,1,2,3,4,5,6]"));
  }
  ads["breaks"].clear();
  EXPECT_EQ(store_default_doc(Doc::ads)["breaks"].size(), 2) << "the caller owns its copy";
  EXPECT_TRUE(store_default_doc(Doc::session)["index"].is_number_integer());
  EXPECT_EQ(default_phones_doc()["lines"][1]["user"], "line2");
}

TEST(Store, RetriesAFailedWrite) {
  TestStation station;
  // A folder under the temporary name makes the write fail, whatever the document holds.
  make_folders(station.folder / "carts.json.tmp");
  store_put(*station.store, Doc::carts, "kept", true);
  EXPECT_FALSE(store_flush(*station.store));

  remove_path(station.folder / "carts.json.tmp");
  // Nothing was put again: the failed document was still marked as changed, so this flush writes
  // it.
  EXPECT_TRUE(store_flush(*station.store));
  EXPECT_EQ(store_get(*store_load(station.folder.path()), Doc::carts, "kept"), true);
}

TEST(Store, ReportsTheFirstFailedSaveAndTheRecoveryOnly) {
  TestStation station;
  std::vector<std::string> heard;
  // A null reason tells that saving works again.
  station.store->on_saving = [&heard](Doc doc, const std::string* reason) {
    heard.push_back(fmt::format("{} {}", kDocNames[doc], reason ? "failed" : "saved"));
  };
  for (const Doc doc : {Doc::carts, Doc::ads}) {
    // "/" binds tighter than "+=", so ".tmp" is added to the whole joined path.
    make_folders(station.folder / document_file_name(doc) += ".tmp");
    store_put(*station.store, doc, "kept", true);
  }
  for (int retry = 0; retry < 3; ++retry) EXPECT_FALSE(store_flush(*station.store));
  remove_path(station.folder / "carts.json.tmp");
  EXPECT_FALSE(store_flush(*station.store));
  remove_path(station.folder / "ads.json.tmp");
  EXPECT_TRUE(store_flush(*station.store));
  // The report is about saving as a whole, not about one document. The first failure is told once,
  // the failure of ads and the retries are silent, and so is the flush that saves carts while ads
  // still fails. The recovery is told when nothing fails any more.
  EXPECT_THAT(heard, testing::ElementsAre("carts failed", "ads saved"));
}

TEST(Store, ConcurrentEditsAndFlushesLoseNothing) {
  TestStation station;
  std::vector<std::jthread> writers;
  for (int i = 0; i < 4; ++i) {
    writers.emplace_back([&] {
      for (int edit = 0; edit < 10; ++edit) {
        // The read and the write of "n" must be one step. If two threads could both read 5, both
        // would store 6 and one edit would be lost.
        store_edit(*station.store, Doc::session,
                   [](Json& doc) { doc["n"] = int_at(doc, "n") + 1; });
        EXPECT_TRUE(store_flush(*station.store));
      }
    });
  }
  // Destroying a jthread joins it, so all 4 × 10 edits and their flushes are done before the file
  // is loaded.
  writers.clear();
  EXPECT_EQ(store_get(*store_load(station.folder.path()), Doc::session, "n"), 40);
}

// The tick writes the schedule as soon as an event comes due, and a request writes the session
// before it answers: neither may wait while another document, such as tens of MB of playlists, is
// being written.
TEST(Store, WritesADocumentWhileAnotherIsBeingWritten) {
  TestStation station;
  std::atomic<bool> writing = false;
  std::atomic<bool> released = false;
  // The text is made part-way through the write, so this holds the playlists' write there.
  store_put_text(*station.store, Doc::playlists, [&] {
    writing = true;
    released.wait(false);
    return std::string(R"({"playlists":[]})");
  });
  std::jthread held([&] { EXPECT_TRUE(store_flush_now(*station.store, Doc::playlists)); });
  // Kept for later rather than asserted here: leaving the test early would join a thread that
  // still waits for `released`, and the test would hang. The same goes for `written_meanwhile`.
  const bool held_part_way = eventually([&] { return writing.load(); });
  store_put(*station.store, Doc::schedule, "written", true);
  std::atomic<bool> schedule_written = false;
  std::jthread other([&] {
    EXPECT_TRUE(store_flush_now(*station.store, Doc::schedule));
    schedule_written = true;
  });

  const bool written_meanwhile = eventually([&] { return schedule_written.load(); });
  // The value is set before the notice, because a waiter that wakes and still reads false goes
  // back to waiting.
  released = true;
  released.notify_all();
  EXPECT_TRUE(held_part_way);
  EXPECT_TRUE(written_meanwhile) << "the schedule waited for the playlists' write";
  // Both writers must have ended before the folder is loaded again.
  other.join();
  held.join();
  EXPECT_EQ(store_get(*store_load(station.folder.path()), Doc::schedule, "written"), true);
}

TEST(Settings, StoredValuesWinOverDefaults) {
  TempFolder folder;
  write_file(folder / "settings.json", R"({"crossfade":{"seconds":5},"normalize":null,"rds":1})");
  const auto store = store_load(folder.path());
  settings_complete(*store, "fr");
  // The second call finds "fr" already stored, so "de" changes nothing.
  settings_complete(*store, "de");

  Json settings = store_get(*store, Doc::settings);
  // Only the missing members of "crossfade" are filled in. A stored null or a plain number also
  // counts as stored and is not replaced by a default.
  EXPECT_EQ(json_dump(settings["crossfade"]),
            R"({"fadeInNext":false,"jingleOverlap":0.4,"seconds":5,"stopFade":1.5})");
  EXPECT_EQ(settings["normalize"], nullptr);
  EXPECT_EQ(settings["rds"], 1);
  EXPECT_EQ(settings["language"], "fr");
}

TEST(Settings, ADocumentThatIsNoObjectCountsAsEmpty) {
  TempFolder folder;
  write_file(folder / "settings.json", "[1]");
  const auto store = store_load(folder.path());
  settings_complete(*store, std::nullopt);
  EXPECT_EQ(store_get(*store, Doc::settings, "stationName"), "My Radio Station");
}

}  // namespace
}  // namespace solvane
