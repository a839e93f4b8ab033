#include "app/snapshot.h"

#include "base/json.h"

namespace solvane {

Json studio_snapshot(AppState& /*app*/) {
  Json snapshot = Json::object();
  return snapshot;
}

}  // namespace solvane
