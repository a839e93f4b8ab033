#include "api/method_table.h"
#include "app/snapshot.h"

namespace solvane {

void add_studio_methods(MethodTable& methods) {
  methods.add("studio:snapshot", [](Call& call) -> Reply { return studio_snapshot(call.app); });
}

}  // namespace solvane
