#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/clock.h"
#include "base/result.h"
#include "http/blocking_pool.h"
#include "http/router.h"

namespace solvane::http {

enum class Interfaces { all, loopback };

/// A bound port. Connections wait in its backlog until it is served.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual std::uint16_t port() const = 0;
  /// Starts answering, and goes on until the runtime ends.
  virtual void serve(Router router) = 0;
};

/// What peers may have sent and the studio not yet handled, on every connection of a runtime
/// together: request bodies, unfinished socket messages and complete ones that wait for their
/// answer. Far above what the station's computers send; far below the memory of any computer that
/// runs a studio.
inline constexpr std::size_t kMostHeldBytes = std::size_t{1} << 30;
/// Of which request bodies, which anyone may send, hold at most this much, so that they never leave
/// the sockets of the station's own computers without room.
inline constexpr std::size_t kMostBodyBytes = 256 << 20;
/// And those of one address at most this much, so that one address that declares large bodies and
/// never sends them cannot keep everyone else's requests out.
inline constexpr std::size_t kMostBodyBytesPerPeer = 32 << 20;

/// What the ports of one runtime hold, together: a flood of connections that never finish asking
/// must neither use up the descriptors that files, children and logs need, nor keep out those who
/// ask at once.
struct ConnectionLimits {
  /// For a request to arrive whole, and for the next one on a connection that is kept open.
  Duration request_timeout = 30s;
  /// Connections that have not yet finished a request. One more closes one of them: the one that
  /// has waited longest of the address that has the most waiting.
  std::size_t waiting = 0;
  /// Connections of every kind, this computer's own too. Beyond this a new one is closed at once.
  std::size_t open = 0;
  /// Whether this computer's own connections are spared the bound of those waiting: they never
  /// make room for others, and are let in however many wait.
  bool spare_this_computer = true;
  /// What the connections hold of the peers' input, and how much of it request bodies may take.
  /// A request that would pass either is answered 503 and a socket closed with code 1009.
  std::size_t held_bytes = kMostHeldBytes;
  std::size_t body_bytes = kMostBodyBytes;
  std::size_t body_bytes_per_peer = kMostBodyBytesPerPeer;

  /// The descriptors that the process may open, less a reserve for everything but connections.
  static ConnectionLimits for_this_process();
};

/// The four network threads that carry every connection, and the pool for work that blocks.
class Runtime {
 public:
  explicit Runtime(const ConnectionLimits& limits = ConnectionLimits::for_this_process());
  ~Runtime();

  /// Binds an IPv4 port; port 0 takes any free one.
  Result<std::unique_ptr<Listener>> listen(Interfaces interfaces, std::uint16_t port);
  BlockingPool& pool();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace solvane::http
