/*
 * Runs backups, listing, the daily backup and restores on the files of a test station, and checks
 * both the disk and the store's memory. Ids are built from the local time and a label, so the
 * tests move a manual clock and work out the expected ids from it. A restore first backs up the
 * current state, then puts back the files that read; from then on only another restore changes the
 * documents on disk. The vault is stopped through a callback, which here just counts its calls.
 */
#include "store/backups.h"

#include <gmock/gmock.h>

#include "base/local_time.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr UnixMs kDayMs = 86'400'000;

// Works to the second: two backups with one label in the same second would get the same id here,
// and it is the store that then adds "-2", "-3" and so on.
std::string id_at(UnixMs when, std::string_view label) {
  return format_local(when, "%Y-%m-%dT%H-%M-%S_") + std::string(label);
}

std::vector<std::string> backup_ids(const Store& store) {
  std::vector<std::string> ids;
  for (const BackupInfo& backup : store_list_backups(store)) ids.push_back(backup.id);
  return ids;
}

// `store` is bound to the station's store, so `station` must stay declared above it. `vault_stops`
// shows whether a restore got as far as stopping the vault.
struct BackupTest : testing::Test {
  TestStation station;
  Store& store = *station.store;
  ManualClock clock;
  int vault_stops = 0;

  Result<RestoreReport> restore(std::string_view id) {
    return store_restore_backup(
        store, id, [this] { ++vault_stops; }, clock);
  }
  // A file that is missing or does not parse gives a null Json instead of an error. The name may
  // hold a subfolder, such as "backups/<id>/carts.json".
  Json on_disk(std::string_view name) const {
    return read_file(station.folder / name).and_then(json_parse).value_or(Json());
  }
};

TEST_F(BackupTest, ListsNewestFirstWithoutTheArchive) {
  write_file(station.folder / "vault.json", "{}");
  // The space, the underscore and the "!" are dropped from the label, so the id ends in
  // "before-profile".
  const auto older = store_backup(store, "before-profile _!", clock.wall());
  clock.advance(1s);
  const auto newer = store_backup(store, "manual", clock.wall());
  make_folders(store.backups / "_archive");

  ASSERT_TRUE(older && newer);
  EXPECT_EQ(*older, id_at(clock.wall() - 1000, "before-profile"));
  EXPECT_THAT(backup_ids(store), ElementsAre(*newer, *older));
  // A backup holds a file for each document, although none was changed here, plus the vault.json.
  EXPECT_EQ(list_folder(store.backups / *newer).size(), kDocCount + 1) << "no vault.key yet";
  std::uint64_t size = 0;
  for (const fs::path& file : list_folder(store.backups / *newer)) size += file_info(file)->size;
  EXPECT_EQ(store_list_backups(store).front().size, size);
}

TEST_F(BackupTest, FailsWithoutLeavingAFolder) {
  // A folder where a document is written, or where a vault file is copied from.
  for (const std::string obstacle : {"carts.json.tmp", "vault.key"}) {
    SCOPED_TRACE(obstacle);
    // Hides the fixture's station, so that the first obstacle is gone when the second is tried.
    TestStation station;
    // The inner "x" keeps the obstacle from being an empty folder, which a plain remove could
    // clear away.
    make_folders(station.folder / obstacle / "x");
    EXPECT_FALSE(store_backup(*station.store, "manual", clock.wall()));
    EXPECT_THAT(backup_ids(*station.store), IsEmpty());
  }
}

TEST_F(BackupTest, DailyBackupRetriesAfterAFailureAndArchivesBeyondSixty) {
  const UnixMs today = clock.wall();
  // Sixty automatic backups, one for each of the last sixty days, and none for today. The manual
  // one is older than all of them, to show that age alone does not archive a backup.
  for (int day = 1; day <= 60; ++day)
    make_folders(store.backups / id_at(today - day * kDayMs, "auto"));
  const std::string manual = id_at(today - 90 * kDayMs, "manual");
  make_folders(store.backups / manual);

  // Blocks the temporary file of carts.json, so today's first attempt fails and is only logged.
  make_folders(station.folder / "carts.json.tmp");
  {
    const CapturedRecords records;
    store_daily_backup(store, today);
    EXPECT_THAT(records.at(LogLevel::error),
                testing::Contains(testing::StartsWith("daily backup: ")));
  }
  EXPECT_EQ(backup_ids(store).size(), 61U) << "a failed backup leaves nothing to be taken for it";

  remove_path(station.folder / "carts.json.tmp");
  clock.advance(1h);
  // This attempt succeeds and makes the 61st automatic backup, which pushes the one from sixty
  // days ago into "_archive". The next, an hour later, finds today's backup and adds nothing: 60
  // automatic and 1 manual make 61.
  store_daily_backup(store, clock.wall());
  clock.advance(1h);
  store_daily_backup(store, clock.wall());

  const auto ids = backup_ids(store);
  ASSERT_EQ(ids.size(), 61U);
  EXPECT_EQ(ids.front(), id_at(today + 3'600'000, "auto")) << "one backup a day";
  EXPECT_EQ(ids.back(), manual);
  EXPECT_TRUE(is_folder(store.backups / "_archive" / id_at(today - 60 * kDayMs, "auto")));
}

TEST_F(BackupTest, RefusesWhatIsNoBackup) {
  make_folders(store.backups / "_archive");
  make_folders(store.backups / "2026-01-01T00-00-00_manual");
  write_file(store.backups / "2026-01-01T00-00-00_manual" / "vault.json", "{}");
  write_file(store.backups / "file", "{}");
  struct Case {
    std::string id;
    std::string error;
  };
  // The first four ids are refused by their form, before any lookup. The others are well formed
  // but lead to nothing, to a plain file, to the archive, and to a folder with a vault.json but no
  // document.
  for (const auto& [id, error] :
       std::vector<Case>{{"", "Invalid backup id"},
                         {"a/b", "Invalid backup id"},
                         {"..", "Invalid backup id"},
                         {"a b", "Invalid backup id"},
                         {"nope", "Backup not found"},
                         {"file", "Backup not found"},
                         {"_archive", "Backup not found"},
                         {"2026-01-01T00-00-00_manual", "Backup not found"}}) {
    const auto refused = restore(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), error) << id;
  }
  // A refusal comes before anything is changed: neither the safety backup nor the stop of the
  // vault has happened yet.
  EXPECT_EQ(backup_ids(store).size(), 2U) << "no safety backup";
  EXPECT_EQ(vault_stops, 0);
}

TEST_F(BackupTest, PutsBackWhatReadsAndNamesWhatDoesNot) {
  store_put(store, Doc::carts, "v", "old");
  store_put(store, Doc::phones, "v", "old");
  store_put(store, Doc::ads, "v", "old");
  write_file(station.folder / "vault.json", R"({"s":"old"})");
  write_file(station.folder / "vault.key", R"({"k":"old"})");
  const auto id = *store_backup(store, "manual", clock.wall());
  // Three kinds of damage: a document that is absent, one cut off in the middle, and a vault key
  // that does not parse beside a vault.json that does.
  remove_path(store.backups / id / "phones.json");
  write_file(store.backups / id / "ads.json", R"({"v":)");
  write_file(store.backups / id / "vault.key", "not json");

  store_put(store, Doc::carts, "v", "new");
  store_put(store, Doc::phones, "v", "new");
  store_put(store, Doc::ads, "v", "new");
  write_file(station.folder / "vault.json", R"({"s":"new"})");
  const auto report = restore(id);

  ASSERT_TRUE(report);
  EXPECT_EQ(report->safety_backup, id_at(clock.wall(), "before-restore"));
  // phones.json is not named, because a document the backup lacks is simply left as it is.
  // vault.json is named although it reads, because its key does not.
  EXPECT_THAT(report->skipped, ElementsAre("ads.json", "vault.json", "vault.key"));
  EXPECT_EQ(text_at(on_disk("carts.json"), "v"), "old");
  EXPECT_EQ(text_at(on_disk("phones.json"), "v"), "new");
  EXPECT_EQ(text_at(on_disk("ads.json"), "v"), "new");
  EXPECT_EQ(text_at(on_disk("vault.json"), "s"), "new") << "the key and its secrets stay together";
  // The store's memory follows the files, so a reader sees the restored value without loading the
  // store again.
  EXPECT_EQ(store_get(store, Doc::carts, "v"), "old");
  EXPECT_EQ(vault_stops, 1);
}

TEST_F(BackupTest, OnlyARestoreWritesAfterARestore) {
  store_put(store, Doc::carts, "v", "backed up");
  const auto id = *store_backup(store, "manual", clock.wall());
  store_put(store, Doc::carts, "v", "current");
  const auto first = restore(id);
  ASSERT_TRUE(first);

  // After a restore the store still takes changes in memory, and a flush reports success, but the
  // restored files stay as they are.
  store_put(store, Doc::carts, "v", "later");
  store_mark_all_dirty(store);
  EXPECT_TRUE(store_flush(store));
  EXPECT_TRUE(store_restored(store));
  EXPECT_EQ(text_at(on_disk("carts.json"), "v"), "backed up");
  clock.advance(1s);
  const auto copy = store_backup(store, "manual", clock.wall());
  // A backup made now copies the restored files, not the "later" that is in memory.
  EXPECT_EQ(read_file(store.backups / *copy / "carts.json"),
            read_file(station.folder / "carts.json"));

  // "current" was never flushed by the test, so finding it here shows that the safety backup took
  // in the unsaved change.
  ASSERT_TRUE(restore(first->safety_backup));
  EXPECT_EQ(text_at(on_disk("carts.json"), "v"), "current");
}

TEST_F(BackupTest, BackupsOfOneSecondAreAllKeptAndTheLaterListedFirst) {
  store_put(store, Doc::carts, "v", "first");
  const auto first = store_backup(store, "before-restore", clock.wall());
  store_put(store, Doc::carts, "v", "second");
  const auto second = store_backup(store, "before-restore", clock.wall());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, id_at(clock.wall(), "before-restore-2"));
  // With equal times the longer name sorts higher, so "-2" comes before the plain id in a list
  // that runs from newest to oldest.
  EXPECT_THAT(backup_ids(store), ElementsAre(*second, *first));
  EXPECT_EQ(text_at(on_disk("backups/" + *first + "/carts.json"), "v"), "first");

  // The safety backup of a restore in that second takes the next name too.
  const auto report = restore(*first);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->safety_backup, id_at(clock.wall(), "before-restore-3"));
  EXPECT_EQ(text_at(on_disk("carts.json"), "v"), "first");
  // The safety backup holds the state just before the restore, which was "second".
  EXPECT_EQ(text_at(on_disk("backups/" + report->safety_backup + "/carts.json"), "v"), "second");

  // One second has room for nine names, the plain one and "-2" to "-9". As text a "-10" would sort
  // below "-2" and break the order of the list.
  for (int n = 4; n <= 9; ++n) ASSERT_TRUE(store_backup(store, "before-restore", clock.wall()));
  const auto tenth = store_backup(store, "before-restore", clock.wall());
  ASSERT_FALSE(tenth);
  EXPECT_EQ(tenth.error(), "Too many backups in one second \u2014 try again");
  EXPECT_EQ(backup_ids(store).size(), 9U);
}

}  // namespace
}  // namespace solvane
