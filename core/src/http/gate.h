#pragma once

// Internal to this module.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/server.h"

namespace solvane::http {

/// Counts the connections of every port of a runtime and chooses which to turn away. Room for a new
/// connection is made at the expense of the address that has the most connections waiting, so one
/// that floods the ports shuts out itself rather than the others. Any thread may call it.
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
    Pass(std::shared_ptr<State> state, std::string peer, bool spared);

    std::shared_ptr<State> state_;
    std::string peer_;
    bool spared_ = false;
    std::shared_ptr<const std::function<void()>> drop_;
    /// While the connection waits.
    std::shared_ptr<Wait> wait_;
  };

  explicit Gate(const ConnectionLimits& limits);

  /// A connection just accepted from the peer's address, in the order they are accepted; nothing
  /// when it is to be closed at once. `spared` ones pass however many wait, and never make room;
  /// beyond the bound of open connections they are closed like any other.
  std::optional<Pass> admit(std::string peer, bool spared);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace solvane::http
