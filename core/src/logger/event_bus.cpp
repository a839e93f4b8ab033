#include "logger/event_bus.h"

#include "base/json.h"

namespace solvane {

std::string event_text(std::string_view name, const Json& payload) {
  return fmt::format(R"({{"d":{},"ev":{}}})", json_dump(payload), json_dump(name));
}

void emit_event(EventBus& bus, std::string_view name, const Json& payload) {
  if (bus.empty()) return;
  bus.notify(std::make_shared<const std::string>(event_text(name, payload)));
}

}  // namespace solvane
