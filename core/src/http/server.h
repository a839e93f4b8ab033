#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "http/blocking_pool.h"
#include "http/budget.h"
#include "http/router.h"
#include "http/shares.h"

namespace solvane::http {

enum class Interfaces { all, loopback };

/// Whose places a port's connections take. The studio port's (the station's own windows, its
/// paired computers, pairing) are not the public port's, so that strangers who crowd the one
/// never keep the station out of the other.
enum class Places { studio, listeners };

/// A bound port. Connections wait in its backlog until it is served.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::uint16_t port() const = 0;
  /// Starts answering, and goes on until the runtime ends.
  virtual void serve(Router router) = 0;
};

/// The budgets of a runtime, both ways, made from the shares of `http/shares.h`.
struct Budgets {
  /// What peers have sent and the studio not yet handled (`kFromPeers`).
  std::shared_ptr<ByteBudget> all;
  /// The share of request bodies within `all`.
  std::shared_ptr<ByteBudget> bodies;
  /// Each address's share of `bodies`.
  std::shared_ptr<PeerBudgets> bodies_by_peer;
  /// What the studio holds for peers to read (`kForPeers`).
  std::shared_ptr<ByteBudget> sent;
  /// Each address's reading share, for HTTP responses, shared bodies counted whole for each.
  std::shared_ptr<PeerBudgets> sent_by_peer;
  /// The shares of `sent` that nest in it: what the paired computers' own replies hold, and what
  /// strangers are sent. What they leave is for what is built once for all.
  std::shared_ptr<ByteBudget> paired;
  std::shared_ptr<ByteBudget> strangers;
};

/// What the ports of one runtime hold, together: a flood of connections that never finish asking
/// must neither use up the descriptors that files, children and logs need, nor keep out those who
/// ask at once.
struct ConnectionLimits {
  /// For a request to arrive whole, and for the next one on a connection that is kept open.
  Duration request_timeout = 30s;
  /// Connections that have not yet finished a request; each kind of places has its part, as of
  /// `open`. One more closes one of them: the one that has waited longest of the address that has
  /// the most waiting.
  std::size_t waiting = 0;
  /// Connections of every kind on every port together, this computer's own too: the descriptors
  /// they may take. Ports of `Places::listeners` share `listener_places` of them, those of
  /// `Places::studio` the rest. When a port's places are all taken, a new connection gets in where
  /// its network's fair share gives it the place of one of the network that holds the most (the
  /// slowest of those, `Gate`), or of one of its own network's that takes nothing; else it is
  /// closed at once.
  std::size_t open = 0;
  std::size_t listener_places = 0;
  /// Connections that take nothing (waiting for their request, or stalled writing) that one
  /// network (an IPv4 /24, an IPv6 /64, this computer's loopback), and so one address, holds at
  /// once; each kind of places has its part, as of `open`. One more makes the network's oldest of
  /// them give way, though there is room. Those that the router keeps (`Router::keep_places_of`)
  /// are not counted.
  std::size_t idle_share = SIZE_MAX;
  /// What the connections hold of the peers' input, and how much of it request bodies may take.
  /// A request that would pass either is answered 503 and a socket closed with code 1009.
  std::size_t held_bytes = kFromPeers.bytes;
  std::size_t body_bytes = kBodies.bytes;
  std::size_t body_bytes_per_peer = kBodiesOfOneAddress.bytes;
  /// What the studio may hold for peers to read, in all and for each address, and the shares of
  /// it that the paired computers' replies and strangers take.
  std::size_t sent_bytes = kForPeers.bytes;
  std::size_t sent_bytes_per_peer = kReadByOneAddress.bytes;
  std::size_t paired_bytes = kPairedComputers.bytes;
  std::size_t strangers_bytes = kStrangers.bytes;

  /// The descriptors that the process may open, less a reserve for everything but connections.
  static ConnectionLimits for_this_process();
};

/// The four network threads that carry every connection, and the pool for work that blocks.
class Runtime {
 public:
  explicit Runtime(const ConnectionLimits& limits = ConnectionLimits::for_this_process());
  ~Runtime();

  /// Binds an IPv4 port; port 0 takes any free one. Its connections take the places named.
  Result<std::unique_ptr<Listener>> listen(Interfaces interfaces, std::uint16_t port,
                                           Places places = Places::studio);
  BlockingPool& pool();
  /// For what the modules above build for peers and share between them.
  const Budgets& budgets() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace solvane::http
