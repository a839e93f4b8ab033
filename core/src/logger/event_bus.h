#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/subscribers.h"
#include "http/budget.h"

namespace solvane {

/// Carries push events to every connected screen. Each is serialised once, and that one text is
/// shared. Any thread but a render thread may emit; it never waits for a screen.
class EventBus : public Subscribers<http::SharedBytes> {
 public:
  /// What an event's one text is counted in until the last screen has sent it; set once the
  /// runtime serves. An event that finds no room is not sent: the screens' backlogs already hold
  /// as much as the studio may keep for its peers, and the next event of its kind follows.
  void count_in(std::shared_ptr<http::ByteBudget> budget) { budget_.store(std::move(budget)); }
  /// `text`, counted; null when it finds no room.
  http::SharedBytes counted(std::string text) const;

 private:
  std::atomic<std::shared_ptr<http::ByteBudget>> budget_;
};

/// The wire form of a push event: {"d": payload, "ev": name}.
std::string event_text(std::string_view name, const Json& payload);

void emit_event(EventBus& bus, std::string_view name, const Json& payload);

}  // namespace solvane
