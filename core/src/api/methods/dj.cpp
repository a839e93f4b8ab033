/*
 * Lets a DJ station take the air or hand it back, and lists the mixer strips fed by DJ links. A
 * takeover request stores its choices in the settings, writes them to disk, and only then changes
 * the automation if the air is being given back.
 */
#include "api/method_table.h"
#include "automation/automation.h"
#include "mixer/mixer.h"
#include "store/store.h"

namespace solvane {

void add_dj_methods(MethodTable& methods) {
  methods.add("dj:takeover", [](Call& call) -> Reply {
    const std::string& role = call.session.role;
    // The roles are checked here, before anything is stored.
    if (role != "dj" && role != "studio") return Failure("Not allowed");
    store_edit(*call.app.doc_store, Doc::settings, [&](Json& settings) {
      Json& dj = ensure_object(settings, "dj");
      for (const char* key : {"autoTakeover", "takeoverAtEnd"}) {
        // A key that was not sent keeps its stored value; one sent as anything but a boolean is
        // stored as false.
        const Json& value = call[key];
        if (!value.is_null()) dj[key] = value.is_boolean() && value.get<bool>();
      }
    });
    // Whether a DJ station takes the air survives a crash as the operator left it.
    (void)store_flush_now(*call.app.doc_store, Doc::settings);
    // Only an explicit false hands the air back: a missing key is null, which does not equal
    // false.
    if (call["autoTakeover"] == Json(false)) {
      Playout& playout = *call.app.playout;
      automation_dj_on_air(*playout.state.lock(), playout.links, false, false);
      // Handed back to the automation in mode "auto", which recovery resumes.
      playout_save_session_now(playout);
    }
    call.app.changed = true;
    return true;
  });
  methods.add("dj:status", [](Call& call) -> Reply {
    Json links = Json::array();
    // Held until the reply is built, so the strips cannot change during the loop.
    const auto mixer = call.app.mixer->state.lock();
    for (const StripCfg& strip : mixer->strips) {
      if (!strip.input.starts_with("dj:")) continue;
      links.push_back(
          {{"id", strip.id}, {"name", strip.name}, {"input", strip.input}, {"live", strip.live}});
    }
    return Json{{"links", std::move(links)}};
  });
}

}  // namespace solvane
