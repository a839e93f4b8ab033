#include "api/method_table.h"
#include "store/store.h"

namespace solvane {

void add_autodj_methods(MethodTable& methods) {
  methods.add("autodj:set", [](Call& call) -> Reply {
    const bool enabled = as_bool(call["enabled"]).value_or(true);
    store_edit(*call.app.doc_store, Doc::settings,
               [&](Json& settings) { ensure_object(settings, "autoDj")["enabled"] = enabled; });
    // It decides what goes on air after a crash as well.
    (void)store_flush_now(*call.app.doc_store, Doc::settings);
    call.app.changed = true;
    return true;
  });
}

}  // namespace solvane
