/*
 * Logs a message first, then emits it as a toast event on the bus.
 */
#include "logger/notifier.h"

#include "base/enum_names.h"
#include "base/json.h"

namespace solvane {

void toast_notify(const Notifier& notifier, std::string_view message, ToastKind kind) {
  constexpr EnumNames<ToastKind, 4> kKindNames{{"info", "ok", "warn", "error"}};
  // A warning is logged as plain info; only its toast carries the kind.
  log_event(notifier.logger, "studio", message,
            kind == ToastKind::error ? LogLevel::error : LogLevel::info);
  emit_event(notifier.bus, "toast", {{"msg", message}, {"kind", kKindNames[kind]}});
}

}  // namespace solvane
