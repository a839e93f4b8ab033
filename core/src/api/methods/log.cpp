#include "api/method_table.h"

namespace solvane {
namespace {

LogKind requested_log(const Call& call) {
  return call.text("kind") == "system" ? LogKind::system : LogKind::asrun;
}

}  // namespace

void add_log_methods(MethodTable& methods) {
  methods.add("log:read", [](Call& call) -> Reply {
    return read_log_day(call.app.app_logger, requested_log(call), call.text("date"));
  });

  methods.add("log:days", [](Call& call) -> Reply {
    return log_list_days(call.app.app_logger, requested_log(call));
  });

  methods.add("log:recent",
              [](Call& call) -> Reply { return call.app.app_logger.recent_events.copy(); });
}

}  // namespace solvane
