#pragma once

// Internal to this module.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/server.h"

namespace solvane::http {

/// The network an address belongs to for sharing places: its IPv4 /24 or IPv6 /64, and every
/// address of this computer's loopback one network. A text that is no address is its own network.
std::string network_of(std::string_view address);

/// Counts the connections of every port of a runtime and chooses which to turn away. Connections
/// that take nothing (still waiting for their request, or stalled while the studio has bytes for
/// them) are the ones that make room, at the expense of whoever holds the most of them, so that one
/// that floods the ports shuts out itself rather than the others; those that read keep their
/// places, however many share an address. This computer's own connections are held to the same
/// rules: only those that prove to belong to the studio's own windows are kept. Any thread may
/// call it.
class Gate {
  struct State;
  struct Entry;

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
    /// Counts the connection among those whose peer takes nothing of what waits for it, or no
    /// longer.
    void set_stalled(bool stalled);
    /// How far the connection's peer is behind what waits for it, in milliseconds; 0 while it keeps
    /// up. Of one network's connections, the one furthest behind makes room first.
    void set_lag(std::uint64_t lag_ms);
    /// What makes the connection close when it is to make room for a newer one while waiting or
    /// stalled. It is called from any thread; at once when that was decided already. Once called
    /// the connection must close: the gate counts its place as free.
    void on_drop(std::function<void()> drop);
    /// Keeps the connection's place from now on, for one of the studio's own windows: it no longer
    /// makes room, nor counts in its network's share, and it waits for its next request however
    /// many wait.
    void keep_place();

   private:
    friend class Gate;
    Pass(std::shared_ptr<State> state, std::shared_ptr<Entry> entry);

    std::shared_ptr<State> state_;
    std::shared_ptr<Entry> entry_;
  };

  explicit Gate(const ConnectionLimits& limits);

  /// A connection just accepted from the peer's address, in the order they are accepted; nothing
  /// when it is to be closed at once. At the bound of open connections it gets in where one that
  /// takes nothing makes room, wherever it comes from.
  std::optional<Pass> admit(std::string peer);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace solvane::http
