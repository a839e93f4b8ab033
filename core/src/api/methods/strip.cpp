/*
 * Lets callers add, change and remove mixer strips, each call ending in the mixer. Two of the
 * methods share one handler, which turns a presenter away when the patch touches the wiring.
 */
#include "api/method_table.h"
#include "auth/role_gate.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/store.h"

namespace solvane {
namespace {

/// Presenters may move faders but not rewire the mixer, which "strip:assign" does.
bool rewires(const Json& patch) {
  // The key alone counts, whatever its value: a patch that repeats the present input is still
  // rewiring.
  return members(patch).contains("input") || members(patch).contains("channel");
}

Reply patch_strip(Call& call) {
  const Json& patch = call["patch"];
  if (call.session.is(Role::presenter) && rewires(patch)) return not_allowed_for(call.session);
  auto strip = mic_strip_patch(*call.app.mixer, call.text("id"), patch);
  if (!strip) return Failure(strip.error());
  return strip_cfg_to_json(*strip);
}

}  // namespace

void add_strip_methods(MethodTable& methods) {
  methods.add("strip:add", [](Call& call) -> Reply {
    StripCfg strip = strip_cfg_from_json(call.params).value_or(strip_cfg_default());
    // An id sent by the caller is dropped, so a new strip cannot claim that of an existing one.
    strip.id.clear();
    strip_load_preset(*call.app.doc_store, strip);
    return strip_cfg_to_json(strip_add(*call.app.mixer, std::move(strip), Persist::yes));
  });

  methods.add("strip:set", patch_strip);
  methods.add("strip:assign", patch_strip);

  // The same patch as the others with "live" as its one key, so it needs no rewiring check.
  methods.add("strip:solvane", [](Call& call) -> Reply {
    const auto strip =
        mic_strip_patch(*call.app.mixer, call.text("id"), {{"live", call.flag("on")}});
    if (!strip) return Failure(strip.error());
    return true;
  });

  methods.add("strip:remove", [](Call& call) -> Reply {
    mixer_remove_strip(*call.app.mixer, call.text("id"));
    return true;
  });
}

}  // namespace solvane
