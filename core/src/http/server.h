#pragma once

#include <cstdint>
#include <memory>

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

/// The four network threads that carry every connection, and the pool for work that blocks.
class Runtime {
 public:
  Runtime();
  ~Runtime();

  /// Binds an IPv4 port; port 0 takes any free one.
  Result<std::unique_ptr<Listener>> listen(Interfaces interfaces, std::uint16_t port);
  BlockingPool& pool();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace solvane::http
