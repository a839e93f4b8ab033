/*
 * Makes, lists and restores backups of the store; the restore is registered with `add_locked`, so
 * the admin lock is checked before its handler runs.
 */
#include "api/method_table.h"
#include "base/text.h"
#include "store/backups.h"
#include "vault/vault.h"

namespace solvane {

void add_backup_methods(MethodTable& methods) {
  methods.add("backup:create",
              [](Call& call) -> Reply { return store_backup(*call.app.doc_store, "manual"); });

  methods.add("backup:list", [](Call& call) -> Reply {
    Json list = Json::array();
    for (const BackupInfo& backup : store_list_backups(*call.app.doc_store)) {
      list.push_back({{"id", backup.id}, {"size", backup.size}, {"time", backup.time}});
    }
    return list;
  });

  methods.add_locked("backup:restore", [](Call& call) -> Reply {
    AppState& app = call.app;
    // The running vault still holds what it had before the restore, and a later save could write
    // that over the restored data.
    const auto report = store_restore_backup(*app.doc_store, call.text("id"),
                                             [&] { vault_stop_saving(*app.secret_vault); });
    if (!report) return Failure(report.error());
    toast_notify(app.notifier, "Backup restored — restart Solvane to load everything",
                 ToastKind::ok);
    // Skipped parts do not fail the restore: the reply stays the same, and this second toast names
    // them.
    if (!report->skipped.empty()) {
      toast_notify(app.notifier, "Could not be restored: " + join(report->skipped, ", "),
                   ToastKind::warn);
    }
    return Json{{"restored", call.text("id")}, {"safetyBackup", report->safety_backup}};
  });
}

}  // namespace solvane
