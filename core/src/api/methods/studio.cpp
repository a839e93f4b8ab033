#include "api/method_table.h"
#include "app/snapshot.h"

namespace solvane {

void add_studio_methods(MethodTable& methods) {
  // For a caller that takes the answer whole. The screen socket answers it itself, with the
  // snapshot that the screens were sent (`LatestSnapshot`), and never builds one for a request.
  methods.add("studio:snapshot", [](Call& call) -> Reply { return studio_snapshot(call.app); });
}

}  // namespace solvane
