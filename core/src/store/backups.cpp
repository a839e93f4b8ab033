/*
 * Copies the studio's documents and vault files into dated folders, lists and archives those
 * folders, and puts one of them back. Making a backup first flushes the documents and then copies
 * their files from disk. A restore makes such a backup of the present state, stops further saves
 * and only then replaces files one by one. Both hold the file locks of all documents from start to
 * end, which keeps the flush loop from writing in between.
 */
#include "store/backups.h"

#include <algorithm>

#include "base/json.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::string_view kArchiveFolder = "_archive";
constexpr std::string_view kSafetyLabel = "before-restore";
constexpr std::size_t kListedAutomaticBackups = 60;
// Keeps the suffix to one digit, because ids are sorted as text and "-10" would sort below "-2".
constexpr int kBackupsPerSecond = 9;
constexpr std::array<std::string_view, 2> kVaultFiles{"vault.json", "vault.key"};

// The label keeps only ASCII letters, digits and hyphens, so "my show!" becomes "myshow" and the
// id later passes `is_valid_id`. The time runs from year down to second, which makes text order
// the order of local time.
std::string backup_id(std::string_view label, UnixMs now) {
  std::string kept(label);
  std::erase_if(kept, [](char c) { return !is_ascii_alphanumeric(c) && c != '-'; });
  return fmt::format("{}_{}", format_local(now, "%Y-%m-%dT%H-%M-%S"), kept);
}

// A dot or slash could make the id name a path outside the backups folder, so neither is let
// through; an empty id would name that folder itself.
bool is_valid_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return is_ascii_alphanumeric(c) || c == '-' || c == '_';
  });
}

Result<> copy_data_files(const fs::path& from, const fs::path& to) {
  std::vector<std::string> names;
  for (const Doc doc : kDocNames.values()) names.push_back(document_file_name(doc));
  names.insert(names.end(), kVaultFiles.begin(), kVaultFiles.end());
  for (const std::string& name : names) {
    // A missing file is passed over, since the data folder may hold no vault files.
    if (!path_exists(from / name)) continue;
    if (auto copied = copy_over(from / name, to / name); !copied) return copied;
  }
  return {};
}

/// Ids go by the second, so a later backup of the same second gets "-2" to "-9" after its label,
/// which keeps it apart and lists it first. Gives the id of the new, empty folder.
Result<std::string> new_backup_folder(const Store& store, const std::string& id) {
  if (const auto made = make_folders(store.backups); !made) return Failure(made.error());
  for (int n = 1; n <= kBackupsPerSecond; ++n) {
    std::string unique = n == 1 ? id : fmt::format("{}-{}", id, n);
    const auto made = make_new_folder(store.backups / unique);
    if (!made) return Failure(made.error());
    // False means that the name is taken, so the next one is tried: "..._auto", then "..._auto-2".
    if (*made) return unique;
  }
  return fail("Too many backups in one second \u2014 try again");
}

// The caller holds the file locks, so that no flush replaces a file between the writing and the
// copying. Gives the id really used, which may carry a suffix.
Result<std::string> make_backup(Store& store, const AllDocFiles& files, const std::string& id) {
  // Unchanged documents are marked too, so that one still at its defaults and never saved also
  // gets a file to copy.
  store_mark_all_dirty(store);
  if (const auto flushed = flush_documents(store, files); !flushed) return Failure(flushed.error());
  const auto unique = new_backup_folder(store, id);
  if (!unique) return unique;
  const fs::path folder = store.backups / *unique;
  if (const auto copied = copy_data_files(store.dir, folder); !copied) {
    // A half-filled folder would otherwise show up in the list like a whole backup.
    remove_path(folder);
    return Failure(copied.error());
  }
  return unique;
}

// One document is enough: a backup that lacks some can still be restored, and the documents it
// lacks stay as they are.
bool holds_documents(const fs::path& folder) {
  const auto docs = kDocNames.values();
  return std::any_of(docs.begin(), docs.end(),
                     [&](Doc doc) { return path_exists(folder / document_file_name(doc)); });
}

// Parses before it writes, so an unreadable backup file leaves the present document alone. It
// writes to disk itself, because flushes do nothing once `restored` is set, and then puts the same
// value in memory without the size check of `store_put`.
Result<> restore_document(Store& store, const AllDocFiles& files, Doc doc, const fs::path& source) {
  auto value = read_file(source).and_then(json_parse);
  if (!value) return Failure(value.error());
  if (!value->is_object()) return fail("not a JSON object");
  if (auto written = write_document(store, files[doc], doc, json_dump(*value)); !written) {
    return written;
  }
  store_put_restored(store, doc, std::move(*value));
  return {};
}

Result<> restore_vault_file(const fs::path& source, const fs::path& target) {
  const auto content = read_file(source);
  if (!content) return Failure(content.error());
  // A failed parse becomes null, which is no object, so both cases end here.
  if (!json_parse(*content).value_or(Json()).is_object()) return fail("not a JSON object");
  return replace_file(target, *content, FileAccess::owner_only);
}

/// Secrets only open with the key they were sealed under, so the files go back together or not at
/// all. Returns the names of those that did not.
std::vector<std::string> restore_vault(const fs::path& backup, const fs::path& safety,
                                       const fs::path& data_dir) {
  std::vector<std::string> names;
  for (const std::string_view name : kVaultFiles) {
    if (path_exists(backup / name)) names.emplace_back(name);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (restore_vault_file(backup / names[i], data_dir / names[i])) continue;
    // Takes back the files already replaced. If vault.json went in and vault.key then fails,
    // vault.json returns from the safety backup, or is removed if that backup has none, and both
    // names are reported.
    for (std::size_t done = 0; done < i; ++done) {
      const std::string& name = names[done];
      if (path_exists(safety / name)) {
        copy_replacing(safety / name, data_dir / name);
      } else {
        remove_path(data_dir / name);
      }
    }
    return names;
  }
  return {};
}

}  // namespace

Result<std::string> store_backup(Store& store, std::string_view label, UnixMs now) {
  const AllDocFiles files(store);
  return make_backup(store, files, backup_id(label, now));
}

std::vector<BackupInfo> store_list_backups(const Store& store) {
  std::vector<BackupInfo> backups;
  for (const fs::path& entry : list_folder(store.backups)) {
    BackupInfo backup{.id = utf8_lossy(to_text(entry.filename()))};
    if (backup.id == kArchiveFolder) continue;
    // A failed lookup counts as zero, so the entry is still listed.
    backup.time = std::max<UnixMs>(0, file_info(entry).value_or(FileInfo{}).modified);
    for (const fs::path& file : list_folder(entry)) {
      backup.size += file_info(file).value_or(FileInfo{}).size;
    }
    backups.push_back(std::move(backup));
  }
  // Descending text order is newest first, as ids begin with the time.
  std::sort(backups.begin(), backups.end(),
            [](const BackupInfo& a, const BackupInfo& b) { return a.id > b.id; });
  return backups;
}

void store_daily_backup(Store& store, UnixMs now) {
  const auto automatic_backups = [&] {
    auto backups = store_list_backups(store);
    // Backups with other labels neither count as the day's backup nor get archived here.
    std::erase_if(backups, [](const BackupInfo& backup) { return !backup.id.ends_with("_auto"); });
    return backups;
  };
  const std::string today = format_date(local_date(now));
  auto backups = automatic_backups();
  if (std::none_of(backups.begin(), backups.end(),
                   [&](const BackupInfo& backup) { return backup.id.starts_with(today); })) {
    // A failure is only logged, so the archiving below still runs.
    if (const auto made = store_backup(store, "auto", now); !made) {
      log_error("daily backup: {}", made.error());
    }
    backups = automatic_backups();
  }
  const fs::path archive = store.backups / kArchiveFolder;
  // With 62 automatic backups, indices 60 and 61 are moved, which are the two oldest.
  for (std::size_t i = kListedAutomaticBackups; i < backups.size(); ++i) {
    make_folders(archive);
    move_over(store.backups / to_path(backups[i].id), archive / to_path(backups[i].id));
  }
}

Result<RestoreReport> store_restore_backup(Store& store, std::string_view id,
                                           const std::function<void()>& stop_vault_saves,
                                           const Clock& clock) {
  if (!is_valid_id(id)) return fail("Invalid backup id");
  const fs::path folder = store.backups / id;
  // The archive's name passes the character check, so it is refused by name.
  if (id == kArchiveFolder || !holds_documents(folder)) return fail("Backup not found");

  const AllDocFiles files(store);
  const auto safety = make_backup(store, files, backup_id(kSafetyLabel, clock.wall()));
  if (!safety) return Failure(safety.error());
  // Set after the safety backup, whose flush would otherwise write nothing and miss unsaved edits,
  // and before the first replacement, so that no later flush writes over a restored file.
  store.restored = true;
  stop_vault_saves();

  RestoreReport report{.safety_backup = *safety};
  for (const Doc doc : kDocNames.values()) {
    const std::string name = document_file_name(doc);
    if (!path_exists(folder / name)) continue;
    // A failure skips this document only; the others are still put back.
    if (const auto restored = restore_document(store, files, doc, folder / name); !restored) {
      log_error("restore {}: {}", name, restored.error());
      report.skipped.push_back(name);
    }
  }
  for (std::string& name : restore_vault(folder, store.backups / *safety, store.dir)) {
    report.skipped.push_back(std::move(name));
  }
  return report;
}

}  // namespace solvane
