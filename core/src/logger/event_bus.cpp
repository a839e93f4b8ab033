#include "logger/event_bus.h"

#include "base/json.h"

namespace solvane {

std::string event_text(std::string_view name, const Json& payload) {
  std::string text = R"({"d":)";
  json_dump_append(text, payload);
  text += R"(,"ev":)";
  json_append_text(text, name);
  text += '}';
  return text;
}

void emit_event(EventBus& bus, std::string_view name, const Json& payload) {
  if (bus.empty()) return;
  bus.notify(std::make_shared<const std::string>(event_text(name, payload)));
}

}  // namespace solvane
