/*
 * Reads and saves what presenters may do. presenter_permissions() is the one list of keys, labels
 * and defaults, and both handlers walk it, so a permission added there is listed and saved without
 * a change here.
 */
#include "api/method_table.h"
#include "auth/role_gate.h"
#include "store/store.h"

namespace solvane {

void add_permissions_methods(MethodTable& methods) {
  methods.add("permissions:get", [](Call& call) -> Reply {
    Json list = Json::array();
    for (const PresenterPermission& permission : presenter_permissions()) {
      list.push_back({{"key", permission.key},
                      {"default", permission.by_default},
                      {"label", permission.label}});
    }
    const Json stored = store_get(*call.app.doc_store, Doc::settings, "permissions");
    // "presenter" is null until choices are first saved; the defaults in the list cover that case.
    return Json{{"presenter", member(stored, "presenter")}, {"list", std::move(list)}};
  });

  methods.add_locked("permissions:save", [](Call& call) -> Reply {
    Json choices;
    for (const PresenterPermission& permission : presenter_permissions()) {
      // Keys outside the list are dropped, and a missing one takes its default, not its stored
      // value, so a caller must send the full set of choices.
      choices[std::string(permission.key)] =
          bool_at(call["presenter"], permission.key, permission.by_default);
    }
    store_edit(*call.app.doc_store, Doc::settings, [&](Json& settings) {
      ensure_object(settings, "permissions")["presenter"] = choices;
    });
    log_event(call.app.app_logger, "security", "presenter permissions changed");
    call.app.changed = true;
    return choices;
  });
}

}  // namespace solvane
