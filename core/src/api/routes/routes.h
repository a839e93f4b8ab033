#pragma once

#include <memory>

#include "app/app_state.h"
#include "http/blocking_pool.h"
#include "http/router.h"

namespace solvane {

class SessionSockets;

/// What a file of routes adds to. The `Routes` itself is gone when the first request comes: a
/// handler keeps `app` and `pool`, not this.
struct Routes {
  AppState& app;
  http::BlockingPool& pool;
  /// The studio port, for the station's own computers.
  http::Router& studio;
  /// The public port, for listeners.
  http::Router& listener;
  /// What each session's sockets hold, across every socket route.
  std::shared_ptr<SessionSockets> sockets;
};

/// How long the browser of a studio window keeps its cookie. Loading a page renews it.
inline constexpr std::chrono::seconds kLaunchCookieLifetime = 24h;

}  // namespace solvane
