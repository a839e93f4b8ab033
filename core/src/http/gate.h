#pragma once

// Internal to this module.

#include <cstdint>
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

/// Counts the connections of the ports that share one pool of places and chooses which to turn
/// away. Every connection counts toward its network's share, whatever it is doing; only those
/// that prove to belong to the studio's own windows (`Pass::keep_place`) count in none and never
/// give way.
///
/// A network's fair share is the max-min share of the places: they are divided equally among the
/// networks that hold or ask for them, and what a network does not use of its part goes equally to
/// those that want more. While places are free anyone gets in. When all are taken, a newcomer whose
/// network holds fewer than its fair share takes the place of a connection of the network furthest
/// above its own, that is the one that holds the most (of those that hold equally many, the one
/// whose first to give way is slowest), as long as that holds at least two more than the
/// newcomer's network (which, with the newcomer, then holds no more than it); a network within its
/// share never loses a place to make room. Else the newcomer takes the place of one of its own
/// network's that takes nothing, or is turned away. Of a network's connections the slowest gives
/// way first: one that takes nothing (waiting for its request, or stalled while the studio has
/// bytes for it) that began to longest ago, then the reader furthest behind (`Pass::set_lag`),
/// then, of those that keep up, the newest. Any thread may call it.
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
    /// up. Of one network's connections that read, the one furthest behind makes room first.
    void set_lag(std::uint64_t lag_ms);
    /// What makes the connection close when it is to make room for a newer one. It is called from
    /// any thread; at once when that was decided already. Once called the connection must close:
    /// the gate counts its place as free.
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
    /// The last `set_lag`, which only the connection's owner calls.
    std::uint64_t lag_ms_ = 0;
  };

  explicit Gate(const ConnectionLimits& limits);

  /// A connection just accepted from the peer's address, in the order they are accepted; nothing
  /// when it is to be closed at once. At the bound of open connections it gets in where another
  /// gives way by its network's fair share.
  std::optional<Pass> admit(std::string peer);

 private:
  std::shared_ptr<State> state_;
};

}  // namespace solvane::http
