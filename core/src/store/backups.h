#pragma once

// A backup is a folder "backups/<local time>_<label>" with a copy of every document and of the
// vault's two files; a later one of the same second gets "-2" to "-9" after its label. These
// functions wait for the disk: keep them off the audio and playout threads.

#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "store/store.h"

namespace solvane {

struct BackupInfo {
  std::string id;
  std::uint64_t size;
  UnixMs time;
};

/// Writes every document, copies the files and gives the backup's id. A backup that fails leaves
/// no folder behind.
Result<std::string> store_backup(Store& store, std::string_view label, UnixMs now = unix_now());

/// Newest first, without the archive.
std::vector<BackupInfo> store_list_backups(const Store& store);

/// Makes the day's automatic backup unless it exists, and archives all but the newest 60.
void store_daily_backup(Store& store, UnixMs now);

struct RestoreReport {
  std::string safety_backup;
  /// Files that the backup holds but that could not be put back.
  std::vector<std::string> skipped;
};

/// Backs the current state up, then puts a backup's files in its place for the next start to load.
/// From then on the store saves nothing (`store_restored`). `stop_vault_saves` is called just
/// before the first file is replaced and must do the same for the vault, waiting for a save that
/// is under way.
Result<RestoreReport> store_restore_backup(Store& store, std::string_view id,
                                           const std::function<void()>& stop_vault_saves,
                                           const Clock& clock = real_clock());

}  // namespace solvane
