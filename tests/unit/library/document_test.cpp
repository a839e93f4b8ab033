/*
 * Checks the library's JSON document: read into a LibDb, written back as a tree or directly as
 * text, and moved between store and state by loading and saving. Many tests start from kStored,
 * which a read and a write must give back unchanged. The writers of whole libraries take a
 * LibraryPicture made from the database, and each text writer is held against the tree for the
 * same picture. Screens get other forms, a single track or a listing, which leave out some of what
 * is stored. Saving depends on a change mark, so a library that was only loaded is never written.
 */
#include "library/document.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "library/library.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::HasSubstr;

// The two tracks differ where a field may be null: t1 has a folder but no lufs or peak, t2 the
// reverse. t1 therefore waits to be measured, while t2 is detached and stays out of the listing.
const char* const kStored = R"({
  "categories": {"Highlife": {"color": "#ff0000", "kind": "music", "name": "Highlife",
                              "order": 0, "prefix": "HL"}},
  "counters": {"HL": 2},
  "folders": [{"added": 5, "category": "Highlife", "id": "f1", "kind": "music", "name": "Music",
               "path": "/music"}],
  "tracks": {
    "t1": {"added": 1, "album": "", "artist": "A", "category": "Highlife", "code": "HL-0001",
           "cueIn": 1.5, "cueOut": 0, "detached": false, "duration": 180, "folderId": "f1",
           "gainDb": -2, "genre": "", "id": "t1", "intro": 3, "kind": "music", "lastPlayed": 9,
           "lufs": null, "missing": false, "mtime": 7, "path": "/music/a.mp3", "peak": null,
           "playable": true, "plays": 4, "size": 100, "title": "T", "year": "2019"},
    "t2": {"added": 1, "album": "", "artist": "", "category": "Highlife", "code": "HL-0002",
           "cueIn": 0, "cueOut": 0, "detached": true, "duration": 0, "folderId": null,
           "gainDb": 0, "genre": "", "id": "t2", "intro": 0, "kind": "jingle", "lastPlayed": 0,
           "lufs": -14.3, "missing": true, "mtime": 0, "path": "/music/b.mp3", "peak": -0.8,
           "playable": false, "plays": 0, "size": 0, "title": "", "year": ""}
  }
})";

// Finds the copies by the start of their name, since the rest differs from run to run. Their
// number shows whether a later save made another.
std::vector<fs::path> corrupt_copies(const TempFolder& folder) {
  std::vector<fs::path> copies;
  for (const fs::path& file : list_folder(folder.path())) {
    if (to_text(file.filename()).starts_with("library.corrupt-")) copies.push_back(file);
  }
  return copies;
}

TEST(LibraryDocument, ReadsAndWritesEveryFieldAsStored) {
  const Json stored = json_literal(kStored);
  const auto db = library_from_document(stored);
  ASSERT_TRUE(db) << db.error();
  // Compared as trees, so a field that is read but not written, or the reverse, shows up here.
  EXPECT_EQ(library_to_document(LibraryPicture(*db)), stored);
}

TEST(LibraryDocument, WrittenAsTextIsWhatTheTreeWouldGive) {
  auto db = library_from_document(json_literal(kStored));
  ASSERT_TRUE(db);
  // Sorted by id, which is not the order in which they were put.
  db->tracks.put({.id = "a\"0\\", .path = "/m/\xff\xfe.mp3", .title = "\xed\xa0\x80"});
  // Values at the edge of what JSON can hold: infinity and NaN, for which it has no number,
  // negative zero, the largest unsigned and smallest signed 64-bit integers, control characters,
  // and bytes that are not valid UTF-8.
  db->tracks.put({.id = "t3",
                  .path = "/m/caf\xc3\xa9 \xf0\x9f\x8e\xb5.mp3",
                  .title = "tab\there \"quoted\" \x01 \x7f \xc3\xa9",
                  .artist = "\xc0\xaf overlong",
                  .duration = 1e300 * 1e300,
                  .cue_in = 0.1,
                  .cue_out = -0.0,
                  .intro = 1e21,
                  .gain_db = 1e-7,
                  .lufs = -14.000000000000002,
                  .peak = std::nan(""),
                  .plays = 18'446'744'073'709'551'615U,
                  .added = -5,
                  .mtime = INT64_MIN});
  // The line break in the id has to be escaped twice, as the key of the track and as the value of
  // its id field.
  db->tracks.put({.id = "\xc3\xa9t\n", .folder_id = "f\u00e9"});
  const LibraryPicture picture(*db);
  // Held against the tree's own text and not a fixed string, so the direct writer must match it
  // byte for byte, in the order of keys, the escapes and the form of numbers.
  EXPECT_EQ(library_document_text(picture), json_dump(library_to_document(picture)));
  // An empty library has nothing between its brackets, where a writer that places commas by hand
  // easily goes wrong.
  EXPECT_EQ(library_document_text(LibraryPicture(LibDb{})),
            json_dump(library_to_document(LibraryPicture(LibDb{}))));
}

TEST(LibraryDocument, GivesEveryMissingKeyItsDefault) {
  const auto db = library_from_document(json_literal(R"({"tracks": {"t": {}}})"));
  ASSERT_TRUE(db);
  const Track& track = *db->tracks.find("t");
  // The object holds no id, so the track takes it from its key.
  EXPECT_EQ(track.id, "t");
  EXPECT_FALSE(track.playable) << "unknown until analysed again";
  EXPECT_EQ(track.cue_out, 0) << "plays to its end";
  EXPECT_FALSE(track.lufs);
  EXPECT_FALSE(track.folder_id);
  // An empty document is valid and not damaged, as every part of it has a default.
  EXPECT_TRUE(library_from_document(Json::object()));
}

TEST(LibraryDocument, RefusesAValueOfTheWrongType) {
  // One bad value refuses the whole document; nothing is converted or skipped. The cases include a
  // negative count, null for a field that cannot be empty, a fraction for a whole number, 1 for a
  // boolean, and 3000000000, which is past the 2147483647 that a signed 32-bit integer holds.
  for (const char* const document : {
           R"({"tracks": {"t": {"plays": "many"}}})",
           R"({"tracks": {"t": {"plays": -1}}})",
           R"({"tracks": {"t": {"duration": null}}})",
           R"({"tracks": {"t": {"lastPlayed": 2.5}}})",
           R"({"tracks": {"t": {"title": 3}}})",
           R"({"tracks": {"t": {"playable": 1}}})",
           R"({"tracks": {"t": 4}})",
           R"({"categories": {"c": {"order": 3000000000}}})",
           R"({"folders": [{"added": "today"}]})",
           R"({"counters": {"HL": -1}})",
           R"({"folders": {}})",
       }) {
    EXPECT_FALSE(library_from_document(json_literal(document))) << document;
  }
  EXPECT_TRUE(library_from_document(json_literal(R"({"tracks": {"t": {"duration": 3}}})")))
      << "an integer serves as a float";
}

TEST(LibraryLoad, KeepsAnUnreadableDocumentAsideBeforeItCanBeOverwritten) {
  TempFolder folder;
  // This is well-formed JSON with a single value of the wrong type, so the refusal comes from
  // reading the library and not from parsing the file.
  const std::string damaged =
      R"({"counters":{"HL":7},"tracks":{"t1":{"code":"HL-0007","plays":"many"}}})";
  write_file(folder / "library.json", damaged);
  TestStation station;
  // The damaged file has to be there before the store loads, so the test opens a store of its own;
  // the station only lends its notifier and log.
  const auto store = store_load(folder.path());
  const auto library = library_load(*store, station.notifier);

  // Loading does not fail on a bad document but starts with an empty library.
  EXPECT_TRUE(library->db.lock()->tracks.all().empty());
  const auto copies = corrupt_copies(folder);
  ASSERT_EQ(copies.size(), 1U);
  EXPECT_THAT(to_text(copies[0].filename()), testing::MatchesRegex("library\\.corrupt-[0-9]{14}"));
  const Json kept = *json_parse(*read_file(copies[0]));
  EXPECT_EQ(kept["tracks"], json_literal(damaged)["tracks"]);
  EXPECT_THAT(station.log_messages(), testing::Contains(HasSubstr("\"plays\" has the wrong type")));

  // Without the mark the save would do nothing. With it the empty library replaces library.json,
  // after which the copy is all that is left of the old tracks.
  library_mark_changed(*library);
  library_save(*library);
  ASSERT_TRUE(store_flush(*store));
  EXPECT_EQ(corrupt_copies(folder).size(), 1U);
  EXPECT_EQ(json_parse(*read_file(copies[0])), kept) << "still there after a save";
}

TEST(LibraryLoad, QueuesTracksNotYetMeasuredUnlessMissing) {
  TestStation station;
  Json stored = json_literal(kStored);
  // t3 lacks a loudness like t1 but is missing, so there is no file to measure. t2 has its
  // loudness already, which leaves t1 alone in the queue.
  stored["tracks"]["t3"] = {{"lufs", nullptr}, {"missing", true}};
  store_put(*station.store, Doc::library, stored);
  const auto library = library_load(*station.store, station.notifier);
  EXPECT_EQ(library->loudness_queue.try_receive(), "t1");
  EXPECT_EQ(library->loudness_queue.try_receive(), std::nullopt);
}

TEST(LibrarySave, HandsTheDocumentOverOnlyWhenChanged) {
  TestStation station;
  store_put(*station.store, Doc::library, json_literal(kStored));
  const auto library = library_load(*station.store, station.notifier);
  // Raises the plays of t1 from 4 to 5 and marks the library as changed, which lets the save go
  // through.
  library_count_play(*library, "t1", 1234);
  library_save(*library);
  EXPECT_EQ(store_get(*station.store, Doc::library)["tracks"]["t1"]["plays"], 5);
  // Puts an empty object where the library was, as a marker: a second save that handed the
  // document over again would replace it.
  store_put(*station.store, Doc::library, Json::object());
  library_save(*library);
  EXPECT_EQ(store_get(*station.store, Doc::library), Json::object()) << "nothing changed";
}

TEST(LibraryLoad, LeavesTheStoredDocumentAsItWas) {
  TestStation station;
  store_put(*station.store, Doc::library, json_literal(kStored));
  // Flushed first so that there is a file whose bytes can be compared later.
  ASSERT_TRUE(store_flush(*station.store));
  const auto written = read_file(station.folder / "library.json");
  const auto library = library_load(*station.store, station.notifier);
  library_save(*library);
  EXPECT_EQ(store_get(*station.store, Doc::library), json_literal(kStored));
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_EQ(read_file(station.folder / "library.json"), written) << "loading changes nothing";
  // Forces the file to be written although nothing changed. Equal bytes then show that the same
  // document always gives the same text.
  store_mark_all_dirty(*station.store);
  ASSERT_TRUE(store_flush(*station.store));
  EXPECT_EQ(read_file(station.folder / "library.json"), written);
}

TEST(TrackScreenForm, ShowsTheFileNameButNeverThePath) {
  const auto db = library_from_document(json_literal(kStored));
  // t2 is stored as /music/b.mp3, and only the last part of that may reach a screen.
  const Json form = track_to_json(*db->tracks.find("t2"));
  EXPECT_EQ(form["file"], "b.mp3");
  EXPECT_EQ(form["folderId"], nullptr);
  EXPECT_EQ(form["lufs"], -14.3);
  for (const char* const hidden : {"path", "mtime", "size", "detached"}) {
    EXPECT_FALSE(form.contains(hidden)) << hidden;
  }
  EXPECT_EQ(track_to_json(*db->tracks.find("t1"))["peak"], nullptr);
}

TEST(LibraryListing, LeavesOutDetachedTracksAndOrdersCategories) {
  auto db = library_from_document(json_literal(kStored));
  db->categories["b"] = {.name = "b", .order = 0};
  db->categories["Z"] = {.name = "Z", .order = 0};
  db->categories["a"] = {.name = "a", .order = -1};
  // Categories go by their order and then by name. "a" has -1 and leads; the other three share 0
  // and are compared byte by byte, so capitals come before small letters and Z before b.
  const Json listing = library_to_listing(LibraryPicture(*db));
  ASSERT_EQ(listing["tracks"].size(), 1U);
  EXPECT_EQ(listing["tracks"][0]["id"], "t1");
  std::vector<std::string> names;
  for (const Json& category : listing["categories"]) names.push_back(category["name"]);
  EXPECT_THAT(names, testing::ElementsAre("a", "Highlife", "Z", "b"));
  // The listing also carries the kinds a track can have, so adding a kind changes this number.
  EXPECT_EQ(listing["kinds"].size(), 10U);
}

TEST(TrackGain, ReachesTheEngineAtMostSixtyDecibelsUp) {
  // The limit works upwards only: 86400 is cut to it, while -60 and 3.5 pass through exactly.
  EXPECT_EQ(engine_gain_db(86400), kMostEngineGainDb);
  EXPECT_EQ(engine_gain_db(-60), -60);
  EXPECT_EQ(engine_gain_db(3.5), 3.5);
}

TEST(LibraryListing, WrittenAsTextReadsAsTheSame) {
  auto db = library_from_document(json_literal(kStored));
  db->tracks.put({.id = "t3",
                  .path = "/m/\"odd\"\\ \xff.mp3",
                  .title = "tab\there \"quoted\" \x01 \xc3\xa9",
                  .duration = 1e300 * 1e300,
                  .lufs = 2.5,
                  .plays = 18'446'744'073'709'551'615U,
                  .added = -5});
  const LibraryPicture picture(*db);
  // Unlike the stored document, this text need not match the tree's byte for byte; it has to parse
  // and mean the same.
  const auto parsed = json_parse(library_listing_text(picture));
  ASSERT_TRUE(parsed) << library_listing_text(picture);
  // The tree is written and parsed as well before comparing, because an infinite duration and
  // bytes that are not UTF-8 do not come through writing unchanged.
  EXPECT_EQ(*parsed, json_parse(json_dump(library_to_listing(picture))));
  // Comparing the texts is stricter than comparing the trees, where a whole number and a float of
  // equal value may count as the same.
  EXPECT_EQ(json_dump(*parsed), json_dump(library_to_listing(picture)));
}

}  // namespace
}  // namespace solvane
