/*
 * Writes an event's text once and hands the same shared bytes to the subscribers, or does nothing
 * when there are none.
 */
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

http::SharedBytes EventBus::counted(std::string text) const {
  auto budget = budget_.load();
  // Until `count_in` has set a budget, texts are shared uncounted and none is refused for lack of
  // room.
  if (!budget) return std::make_shared<const std::string>(std::move(text));
  return http::share_counted(std::move(text), http::HeldBytes(std::move(budget), nullptr));
}

void emit_event(EventBus& bus, std::string_view name, const Json& payload) {
  if (bus.empty()) return;
  if (auto text = bus.counted(event_text(name, payload))) bus.notify(text);
}

}  // namespace solvane
