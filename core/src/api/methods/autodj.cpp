#include "api/method_table.h"
#include "store/store.h"

namespace solvane {

void add_autodj_methods(MethodTable& methods) {
  methods.add("autodj:set", [](Call& call) -> Reply {
    const bool enabled = as_bool(call["enabled"]).value_or(true);
    store_edit(*call.app.doc_store, Doc::settings,
               [&](Json& settings) { ensure_object(settings, "autoDj")["enabled"] = enabled; });
    call.app.changed = true;
    return true;
  });
}

}  // namespace solvane
