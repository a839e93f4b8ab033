/*
 * Builds the next selection in a copy and hands it back only when each step has read, so a preset
 * that loads, followed by a patch that fails, changes nothing.
 */
#include "presets/master_selection.h"

#include "base/json.h"

namespace solvane {

Result<MasterSelection> master_select(const MasterSelection& current,
                                      const std::optional<std::string>& name,
                                      const std::optional<Json>& patch,
                                      const UserPresetFind& find_user) {
  MasterSelection next = current;
  if (name) {
    auto preset = preset_in(master_presets_builtin(), *name);
    if (!preset && find_user) preset = find_user(*name);
    if (!preset) return fail("Unknown preset");
    auto master = master_cfg_from_json(*preset);
    if (!master) return Failure(master.error());
    next = {*master, *name};
  }
  if (patch) {
    // The reader gives defaults to whatever is left out, so the patch goes over the complete
    // settings: {"limiter": {"drive": 3}} then keeps the ceiling in force.
    Json merged = master_cfg_to_json(next.master_cfg);
    json_deep_merge(merged, *patch);
    auto master = master_cfg_from_json(merged);
    if (!master) return Failure(master.error());
    next.master_cfg = *master;
  }
  return next;
}

MasterSelection master_selection_restore(const Json& settings) {
  MasterSelection selection;
  selection.master_preset =
      as_text(member(settings, "masterPreset")).value_or(std::string(kDefaultMasterPreset));
  // Stored settings win over the preset because a patch may have changed them since it was
  // selected.
  if (auto stored = master_cfg_from_json(member(settings, "master"))) {
    selection.master_cfg = *stored;
  } else if (auto preset = preset_in(master_presets_builtin(), selection.master_preset)) {
    selection.master_cfg = master_cfg_from_json(*preset).value_or(MasterCfg{});
  }
  return selection;
}

}  // namespace solvane
