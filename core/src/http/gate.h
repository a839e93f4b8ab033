#pragma once

// Internal to this module.

#include <functional>
#include <memory>
#include <optional>

#include "http/server.h"

namespace solvane::http {

/// Counts the connections of every port of a runtime and chooses which to turn away. Any thread
/// may call it.
class Gate {
  struct State;
  struct Wait;

 public:
  /// Held for as long as a connection's socket is open. A connection starts out waiting for its
  /// first request.
  class Pass {
   public:
    Pass(Pass&&) noexcept;
    Pass& operator=(Pass&&) = delete;
    ~Pass();

    /// Counts the connection again among those that have not finished a request. Gives false
    /// when it is to be closed instead.
    bool start_waiting();
    void stop_waiting();
    /// What makes the connection close when it is to make room for a newer one while waiting. It
    /// is called from any thread; at once when that was decided already.
    void on_drop(std::function<void()> drop);

   private:
    friend class Gate;
    Pass(std::shared_ptr<State> state, bool spared);

    std::shared_ptr<State> state_;
    bool spared_ = false;
    std::shared_ptr<const std::function<void()>> drop_;
    /// While the connection waits.
    std::shared_ptr<Wait> wait_;
  };

  explicit Gate(const ConnectionLimits& limits);

  /// A connection just accepted, in the order they are accepted; nothing when it is to be closed
  /// at once. `spared` ones never are, and never make room.
  std::optional<Pass> admit(bool spared);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace solvane::http
