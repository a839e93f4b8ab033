/*
 * Selects a master preset, changes the master settings, or both in one call, and answers with the
 * settings that result.
 */
#include "api/method_table.h"
#include "mixer/mixer.h"

namespace solvane {

void add_master_methods(MethodTable& methods) {
  methods.add("master:set", [](Call& call) -> Reply {
    const auto preset = as_text(call["preset"]);
    const Json& cfg = call["cfg"];
    // A "cfg" that is not an object counts as not sent.
    const auto patch = cfg.is_object() ? std::optional<Json>(cfg) : std::nullopt;
    auto master = master_preset_select(*call.app.mixer, preset, patch);
    if (!master) return Failure(master.error());
    return master_cfg_to_json(*master);
  });
}

}  // namespace solvane
