#include "api/method_table.h"
#include "presets/builtin_presets.h"
#include "store/store.h"

namespace solvane {

void add_presets_methods(MethodTable& methods) {
  // The screens send the whole map of the users' presets of a kind, which replaces the stored one.
  methods.add("presets:save", [](Call& call) -> Reply {
    store_edit(*call.app.doc_store, Doc::presets, [&](Json& presets) {
      for (const std::string_view kind : {kVoicePresetsKey, kMasterPresetsKey}) {
        if (call[kind].is_object()) presets[std::string(kind)] = call[kind];
      }
    });
    return true;
  });
}

}  // namespace solvane
