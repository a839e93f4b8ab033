#include "api/method_table.h"
#include "app/snapshot.h"
#include "auth/admin_pin.h"
#include "auth/pairing.h"
#include "base/version.h"
#include "platform/system.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {
namespace {

/// Everything a screen needs to draw itself after connecting.
Reply boot(Call& call) {
  AppState& app = call.app;
  const Store& store = *app.doc_store;
  Json boot;
  boot["version"] = program_version();
  boot["platform"] = platform_name();
  boot["role"] = call.session.role;
  boot["name"] = call.session.name;
  boot["dataDir"] = to_text(app.data_dir);
  boot["ports"] = {{"control", app.studio_port}, {"public", app.listener_port.load()}};
  boot["addresses"] = lan_addresses();
  boot["security"] = {{"hasPin", admin_pin_is_set(*app.secret_vault)},
                      {"admin", admin_lock_check(app, call.session).has_value()}};

  boot["settings"] = store_get(store, Doc::settings);
  boot["settings"].erase("micStrips");

  boot["playlists"] = store_get(store, Doc::playlists, "items");

  boot["carts"] = store_get(store, Doc::carts);

  boot["server"] = store_get(store, Doc::server);
  boot["returnKeySet"] = vault_has_return_key(*app.secret_vault);

  boot["studio"] = studio_snapshot(app);
  return boot;
}

/// The studio window closes after this answer, taking the station off the air.
Reply allow_close(Call& call) {
  AppState& app = call.app;
  if (!admin_lock_check(app, call.session) &&
      admin_pin_verify_for(*app.secret_vault, call.session.token, call.text("pin")) !=
          PinAnswer::right) {
    return fail("Wrong PIN");
  }
  log_event(app.app_logger, "security", fmt::format("Studio closed by {}", call.session.name),
            LogLevel::warn);
  // A running recording is to be stopped here, once the studio has a recorder.
  return true;
}

}  // namespace

void add_app_methods(MethodTable& methods) {
  methods.add("app:boot", boot);
  methods.add("app:closeAllow", allow_close);
}

}  // namespace solvane
