#pragma once

#include <atomic>
#include <string_view>

#include "logger/event_bus.h"
#include "logger/logger.h"

namespace solvane {

/// The ways in which a module tells people what happens. Cheap to copy, safe on any thread.
struct Notifier {
  Logger& logger;
  EventBus& bus;
  /// Set it when something that the studio snapshot shows has changed; the screens then get a
  /// new snapshot within 150 ms.
  std::atomic<bool>& changed;
};

enum class ToastKind { info, ok, warn, error };

/// Shows a message on every screen and writes it to the event log.
void toast_notify(const Notifier& notifier, std::string_view message, ToastKind kind);

}  // namespace solvane
