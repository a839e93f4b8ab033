#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/subscribers.h"

namespace solvane {

/// Carries push events to every connected screen. Each is serialised once, and that one text is
/// shared. Any thread but a render thread may emit; it never waits for a screen.
using EventBus = Subscribers<std::shared_ptr<const std::string>>;

/// The wire form of a push event: {"d": payload, "ev": name}.
std::string event_text(std::string_view name, const Json& payload);

void emit_event(EventBus& bus, std::string_view name, const Json& payload);

}  // namespace solvane
