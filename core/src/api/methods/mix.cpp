/*
 * Passes the request's parameters to the mixer and answers with the resulting mix settings.
 */
#include "api/method_table.h"
#include "mixer/mixer.h"

namespace solvane {

void add_mix_methods(MethodTable& methods) {
  methods.add("mix:set", [](Call& call) -> Reply {
    return mix_cfg_to_json(app_set_mix(*call.app.mixer, call.params));
  });
}

}  // namespace solvane
