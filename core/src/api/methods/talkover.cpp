/*
 * Turns the mixer's talkover on or off, as the call's "on" flag says.
 */
#include "api/method_table.h"
#include "mixer/mixer.h"

namespace solvane {

void add_talkover_methods(MethodTable& methods) {
  methods.add("talkover:set", [](Call& call) -> Reply {
    talkover_set(*call.app.mixer, call.flag("on"));
    return true;
  });
}

}  // namespace solvane
