/*
 * Checks edits to tracks and folders, and the removal of a folder, on a library that is built
 * afresh for each test. The constructor of Library seeds one folder, one category and three tracks
 * under the lock of the state. A test then calls an operation on that state and looks the track or
 * category up again, so it judges what was kept and not just what the call returned. The revision
 * counter tells whether a call counted as a change.
 */
#include "library/operations.h"

#include <gmock/gmock.h>

#include "base/json.h"
#include "support/test_station.h"

namespace solvane {
namespace {

struct Library {
  // Members are made in the order they are declared, and state is loaded from the station's store
  // and notifier, so station has to come first. It is also destroyed last.
  TestStation station;
  std::unique_ptr<LibraryState> state = library_load(*station.store, station.notifier);

  Library() {
    const auto db = state->db.lock();
    db->folders.push_back({.id = "f1", .name = "Old", .category = "Hits"});
    db->categories["Hits"] = {.name = "Hits", .prefix = "HI"};
    db->tracks.put({.id = "a", .code = "HI-0001", .folder_id = "f1", .category = "Hits"});
    db->tracks.put({.id = "b", .code = "HI-0002", .folder_id = "f1", .kind = TrackKind::bed});
    // Track c names f2, which is not among the folders. It is the track that changes to f1 must
    // leave alone.
    db->tracks.put({.id = "c", .code = "HI-0003", .folder_id = "f2", .category = "Hits"});
  }

  // The result is dereferenced unchecked, so the id must exist.
  Track track(const std::string& id) const { return *library_track_by_id(*state, id); }
  Category category(const std::string& name) const { return state->db.lock()->categories.at(name); }
};

TEST(EditTrack, TakesWhatFitsAndIgnoresTheRest) {
  Library library;
  const std::string long_title(250, 't');
  const Json patch{{"title", long_title}, {"artist", 7},         {"cueIn", -100},
                   {"gainDb", 100000},    {"cueOut", "12"},      {"intro", 3.5},
                   {"kind", "Jingle"},    {"category", " New "}, {"year", "1999"}};
  const auto form = library_edit_track(*library.state, "a", patch);
  ASSERT_TRUE(form);
  const Track edited = library.track("a");
  EXPECT_EQ(edited.title, long_title.substr(0, 200));
  EXPECT_EQ(edited.artist, "");
  // Numbers out of range are moved to the nearest limit, not refused: -100 becomes -60 and 100000
  // becomes 86400.
  EXPECT_EQ(edited.cue_in, -60);
  EXPECT_EQ(edited.gain_db, 86400);
  EXPECT_EQ(edited.cue_out, 0) << "a number as text is ignored";
  EXPECT_EQ(edited.intro, 3.5);
  EXPECT_EQ(edited.kind, TrackKind::music) << "kinds are written in lower case";
  EXPECT_EQ(edited.year, "") << "not editable";
  EXPECT_EQ(edited.category, "New");
  EXPECT_EQ(edited.code, "HI-0001") << "another category never renumbers";
  // An unknown category is created by the edit, with a prefix made from its name.
  EXPECT_EQ(library.category("New").prefix, "NE");
  EXPECT_EQ(text_at(*form, "category"), "New");
  EXPECT_FALSE(form->contains("path"));

  ASSERT_TRUE(library_edit_track(*library.state, "a", Json{{"kind", "bed"}, {"category", "  "}}));
  EXPECT_EQ(library.track("a").kind, TrackKind::bed);
  EXPECT_EQ(library.track("a").category, "New") << "a blank category changes nothing";

  const auto revision = library.state->revision.load();
  EXPECT_EQ(library_edit_track(*library.state, "zz", Json::object()).error(), "No such track");
  // An edit that fails must leave the revision as it was.
  EXPECT_EQ(library.state->revision, revision);
  ASSERT_TRUE(library_edit_track(*library.state, "a", nullptr));
  EXPECT_EQ(library.state->revision, revision + 1) << "an empty patch still counts as a change";
}

TEST(EditFolder, GivesEveryTrackOfTheFolderItsKindAndCategory) {
  Library library;
  const Json patch{{"name", std::string(100, 'n')}, {"kind", "jingle"}, {"category", " Jingles "}};
  ASSERT_TRUE(library_edit_folder(*library.state, "f1", patch));
  const Folder folder = library.state->db.lock()->folders.front();
  EXPECT_EQ(folder.name, std::string(80, 'n'));
  EXPECT_EQ(folder.category, "Jingles");
  EXPECT_EQ(library.category("Jingles").prefix, "JG");
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(library.track(id).kind, TrackKind::jingle) << id;
    EXPECT_EQ(library.track(id).category, "Jingles") << id;
  }
  EXPECT_EQ(library.track("a").code, "HI-0001");
  EXPECT_EQ(library.track("c").category, "Hits") << "of another folder";
  EXPECT_EQ(library_edit_folder(*library.state, "f9", patch).error(), "No such folder");
}

TEST(RemoveFolder, DetachesItsTracksWhichKeepTheirCodes) {
  Library library;
  // The second round finds no folder f1, yet it still raises the revision by one.
  for (int time = 0; time < 2; ++time) {
    const auto revision = library.state->revision.load();
    library_remove_folder(*library.state, "f1");
    EXPECT_EQ(library.state->revision, revision + 1);
  }
  EXPECT_TRUE(library.state->db.lock()->folders.empty());
  const Track detached = library.track("a");
  EXPECT_TRUE(detached.detached);
  EXPECT_EQ(detached.folder_id, std::nullopt);
  // A lookup by code ignores case and the blanks around it, and still finds detached tracks, which
  // the listing below leaves out.
  EXPECT_EQ(library_track_by_code(*library.state, " hi-0001 "), "a");
  std::vector<std::string> listed;
  const Json listing = library_list(*library.state);
  for (const Json& track : elements(member(listing, "tracks"))) {
    listed.push_back(text_at(track, "id"));
  }
  EXPECT_THAT(listed, testing::ElementsAre("c"));
}

}  // namespace
}  // namespace solvane
