#include "api/built_replies.h"
#include "api/method_table.h"

namespace solvane {
namespace {

LogKind requested_log(const Call& call) {
  return call.text("kind") == "system" ? LogKind::system : LogKind::asrun;
}

}  // namespace

void add_log_methods(MethodTable& methods) {
  methods.add("log:read", [](Call& call) -> Reply {
    const LogKind kind = requested_log(call);
    const std::string date = call.text("date");
    // The day's file while it is read, and its entries written out again an entry at a time.
    const auto file_bytes =
        static_cast<std::size_t>(log_day_bytes(call.app.app_logger, kind, date));
    return built_reply(call, 2 * file_bytes + kBytesPerBuiltRow,
                       [&] { return log_day_json(call.app.app_logger, kind, date); });
  });

  methods.add("log:days", [](Call& call) -> Reply {
    return log_list_days(call.app.app_logger, requested_log(call));
  });

  methods.add("log:recent",
              [](Call& call) -> Reply { return call.app.app_logger.recent_events.copy(); });
}

}  // namespace solvane
