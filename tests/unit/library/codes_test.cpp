/*
 * Checks the ids that tracks get from their paths and the codes they get from their category: a
 * prefix, a dash and a number. The prefix and next-code tests work on a bare LibDb, the others on
 * a loaded state through Library. The counters hold the last number given out for each prefix.
 * Taking the next code raises a counter and renumbering sets it to the highest number still in
 * use, so the two have to agree or a code could be handed out twice.
 */
#include "library/codes.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "support/test_station.h"

namespace solvane {
namespace {

struct Library {
  TestStation station;
  std::unique_ptr<LibraryState> state = library_load(*station.store, station.notifier);

  // The lock lasts for this one statement, so the library calls that follow find the database
  // free.
  void add(Track track) { state->db.lock()->tracks.put(std::move(track)); }
  std::string code_of(const std::string& id) const { return library_track_by_id(*state, id)->code; }
  // A prefix without a counter reads as 0, the same as one whose numbers have all been given back.
  std::uint32_t counter(const std::string& prefix) const {
    return state->db.lock()->counters[prefix];
  }
};

TEST(TrackId, IsTheSameForEveryWayOfWritingOnePath) {
  // Slashes and case are evened out before the id is made, also for letters outside ASCII such as
  // Ä and É. A rescan relies on this to find the track it made before, however the path is
  // written.
  const std::string id = track_id_for_path("D:\\Radio\\Music\\Song.mp3");
  EXPECT_EQ(id, track_id_for_path("d:/radio/music/song.mp3"));
  EXPECT_EQ(id, track_id_for_path("D:/RADIO/MUSIC/SONG.MP3"));
  EXPECT_THAT(id, testing::MatchesRegex("[0-9a-f]{14}"));
  EXPECT_EQ(track_id_for_path("/Ärger/É.mp3"), track_id_for_path("/ärger/é.mp3"));
  EXPECT_NE(id, track_id_for_path("d:/radio/music/song2.mp3"));
}

TEST(CategoryPrefix, ClimbsTheLadderPastPrefixesInUse) {
  // The ladder for one word starts with two letters; the cases here fit the first letter and the
  // one at half the length, so Highlife with its eight gives H and L. Then come the first two
  // letters, the first three, CAT, and C with the lowest free number. Several words give their
  // initials. A name with one letter or none goes straight to CAT.
  const struct {
    std::vector<std::string> taken;
    std::string name;
    std::string prefix;
  } cases[] = {
      {{}, "Highlife", "HL"},
      {{"HL"}, "Highlife", "HI"},
      {{"HL", "HI", "HIG"}, "Highlife", "CAT"},
      {{"HL", "HI", "HIG", "CAT"}, "Highlife", "C1"},
      {{"HL", "HI", "HIG", "CAT", "C1", "C2"}, "Highlife", "C3"},
      {{}, "Jingles", "JG"},
      {{}, "Gospel Hits", "GH"},
      {{}, "Morning Show Jingles", "MSJ"},
      {{}, "a", "CAT"},
      {{"CAT"}, "a", "C1"},
      {{}, "-- !! --", "CAT"},
      {{}, "straße", "SA"},
  };
  for (const auto& [taken, name, prefix] : cases) {
    LibDb db;
    // The key gets " cat" added so that it cannot equal the name asked for, which would return the
    // existing category's prefix.
    for (const std::string& used : taken) db.categories[used + " cat"] = {.prefix = used};
    // Asking for the prefix of an unknown name also creates the category, with the kind passed in.
    // With six prefixes taken its order is 6, one past the last.
    EXPECT_EQ(library_category_prefix(db, name, TrackKind::jingle), prefix) << name;
    const Category& made = db.categories.at(name);
    EXPECT_EQ(made.kind, TrackKind::jingle);
    EXPECT_EQ(made.order, static_cast<int>(taken.size())) << "placed after the others";
  }
}

TEST(CategoryPrefix, OfAnExistingCategoryIsItsOwnEvenWhenEdited) {
  LibDb db;
  db.categories["Highlife"] = {.name = "Highlife", .prefix = "ZZ", .kind = TrackKind::music};
  // The kind passed in counts only for a new category, so advert does not replace music here.
  EXPECT_EQ(library_category_prefix(db, "Highlife", TrackKind::advert), "ZZ");
  EXPECT_EQ(db.categories.at("Highlife").kind, TrackKind::music);
  EXPECT_EQ(db.categories.size(), 1U);
}

TEST(NextCode, CountsPerPrefixAndWidensPastFourDigits) {
  LibDb db;
  EXPECT_EQ(library_next_code(db, "Highlife", TrackKind::music), "HL-0001");
  EXPECT_EQ(library_next_code(db, "Highlife", TrackKind::music), "HL-0002");
  // Four digits are the least width and not a limit: after 9999 the number simply grows by a
  // digit.
  db.counters["HL"] = 9999;
  EXPECT_EQ(library_next_code(db, "Highlife", TrackKind::music), "HL-10000");
}

TEST(AssignCodes, NumbersUncodedTracksInOrderOfTheirIds) {
  Library library;
  // Put in against the order of their ids, so numbering by insertion would give ffff the first
  // code. The track that has a code is passed over and does not move the counter, which is why the
  // others start at 1.
  library.add({.id = "ffff", .category = "Highlife"});
  library.add({.id = "0000", .category = "Highlife"});
  library.add({.id = "8888", .code = "HL-0100", .category = "Highlife"});
  library_assign_codes(*library.state);
  EXPECT_EQ(library.code_of("0000"), "HL-0001");
  EXPECT_EQ(library.code_of("ffff"), "HL-0002");
  EXPECT_EQ(library.code_of("8888"), "HL-0100");
  EXPECT_TRUE(library.state->dirty);
}

TEST(EditCategory, CleansTheTypedPrefix) {
  // The outcome is the stored prefix or the error text. Typed text is put in capitals, stripped of
  // all but plain letters and digits, and cut to five characters. ß becomes SS in capitals and
  // passes, while é leaves nothing. A category may be given the prefix it already has.
  const struct {
    std::string typed;
    std::string outcome;
  } cases[] = {
      {"  hl-2 ", "HL2"},
      {"abcdefg", "ABCDE"},
      {"ß", "SS"},
      {"é", "Prefix needs letters or numbers"},
      {"jg", "Prefix JG is already used by another category"},
      {"HL", "HL"},
  };
  for (const auto& [typed, outcome] : cases) {
    Library library;
    {
      // The block gives the lock back before the edit, which is handed the whole state and has to
      // lock the database itself.
      const auto db = library.state->db.lock();
      db->categories["Highlife"] = {.name = "Highlife", .prefix = "HL"};
      db->categories["Jingles"] = {.name = "Jingles", .prefix = "JG"};
    }
    // The colour travels with the prefix so that a refused prefix shows whether the colour had
    // been stored before the check.
    const auto edited = library_edit_category(*library.state, "Highlife",
                                              Json{{"prefix", typed}, {"color", "#1234567890"}});
    const Category stored = library.state->db.lock()->categories.at("Highlife");
    if (edited) {
      EXPECT_EQ(stored.prefix, outcome) << typed;
      EXPECT_EQ(stored.color, "#12345678") << "nine characters at most";
    } else {
      EXPECT_EQ(edited.error(), outcome) << typed;
      EXPECT_EQ(stored.prefix, "HL");
      EXPECT_EQ(stored.color, "") << "a refused edit changes nothing";
    }
  }
  Library library;
  EXPECT_EQ(library_edit_category(*library.state, "None", Json::object()).error(),
            "No such category");
  // The last resort prefix may be shared; keeping it is still taking another category's.
  {
    const auto db = library.state->db.lock();
    db->categories["A"] = {.name = "A", .prefix = "X"};
    db->categories["B"] = {.name = "B", .prefix = "X"};
  }
  EXPECT_EQ(library_edit_category(*library.state, "A", Json{{"prefix", "x"}}).error(),
            "Prefix X is already used by another category");
}

TEST(Renumber, OrdersByArtistThenTitleIgnoringCase) {
  Library library;
  library.state->db.lock()->categories["Hits"] = {.name = "Hits", .prefix = "HT"};
  // Without case the order is a/a, A/y, Ab/zz, Ab Cd/z, b/x. Tracks 3 and 2 share an artist, so
  // their titles decide.
  library.add({.id = "1", .code = "HT-0007", .category = "Hits", .title = "x", .artist = "b"});
  library.add({.id = "2", .code = "HT-0008", .category = "Hits", .title = "y", .artist = "A"});
  library.add({.id = "3", .code = "HT-0009", .category = "Hits", .title = "a", .artist = "a"});
  library.add({.id = "4", .category = "Hits", .title = "z", .artist = "Ab Cd"});
  // Artists are compared before titles and not as one joined text, where "ab cd z" would come
  // before "ab zz". A missing track is numbered too.
  library.add({.id = "5", .category = "Hits", .title = "zz", .artist = "Ab", .missing = true});
  library.state->db.lock()->counters["HT"] = 9;

  EXPECT_EQ(library_renumber_category(*library.state, "Hits"), 5U);
  EXPECT_EQ(library.code_of("3"), "HT-0001");
  EXPECT_EQ(library.code_of("2"), "HT-0002");
  EXPECT_EQ(library.code_of("5"), "HT-0003") << "an artist that begins another sorts first";
  EXPECT_EQ(library.code_of("4"), "HT-0004");
  EXPECT_EQ(library.code_of("1"), "HT-0005");
  EXPECT_EQ(library.counter("HT"), 5U);
}

TEST(Renumber, NeverHandsOutACodeThatAnotherTrackHolds) {
  Library library;
  library.state->db.lock()->categories["Hits"] = {.name = "Hits", .prefix = "HT"};
  // Holds number 2 without taking part, so c, d and e get 1, 3 and 4. Their own old codes, 5 to 7,
  // do not stand in the way.
  library.add({.id = "a", .code = "HT-0002", .category = "Hits", .detached = true});
  library.add({.id = "b", .code = "HT-0009", .category = "Oldies"});
  library.add({.id = "c", .code = "HT-0005", .category = "Hits", .artist = "1"});
  library.add({.id = "d", .code = "HT-0006", .category = "Hits", .artist = "2"});
  library.add({.id = "e", .code = "HT-0007", .category = "Hits", .artist = "3"});
  library.state->db.lock()->counters["HT"] = 12;

  // Counts the tracks that were renumbered, not all those with the prefix.
  EXPECT_EQ(library_renumber_category(*library.state, "Hits"), 3U);
  EXPECT_EQ(library.code_of("c"), "HT-0001");
  EXPECT_EQ(library.code_of("d"), "HT-0003");
  EXPECT_EQ(library.code_of("e"), "HT-0004");
  EXPECT_EQ(library.code_of("a"), "HT-0002") << "a detached track keeps its code";
  EXPECT_EQ(library.code_of("b"), "HT-0009") << "as does one moved to another category";
  EXPECT_EQ(library.counter("HT"), 9U) << "the highest number in use with the prefix";
  // Continuing from 4, the last number given out here, would reach the 9 that b still holds.
  EXPECT_EQ(library_next_code(*library.state->db.lock(), "Hits", TrackKind::music), "HT-0010");
}

TEST(Renumber, OfAnEmptyCategorySetsItsCounterToZero) {
  Library library;
  library.state->db.lock()->categories["Hits"] = {.name = "Hits", .prefix = "HT"};
  library.state->db.lock()->counters["HT"] = 4;
  EXPECT_EQ(library_renumber_category(*library.state, "Hits"), 0U);
  EXPECT_EQ(library.counter("HT"), 0U);
  // An unknown category is an error, while a known one without tracks succeeds with 0.
  EXPECT_EQ(library_renumber_category(*library.state, "Nope").error(), "No such category");
}

}  // namespace
}  // namespace solvane
