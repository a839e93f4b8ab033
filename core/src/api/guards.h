#pragma once

// What a route of the studio port asks of its caller before it answers.

#include <functional>
#include <initializer_list>
#include <vector>

#include "app/app_state.h"
#include "auth/session.h"
#include "http/router.h"

namespace solvane {

/// The roles that a route admits besides the studio's own windows. Nothing admits any session.
using AllowedRoles = std::optional<std::vector<Role>>;
inline const AllowedRoles kAnySession;
inline AllowedRoles only(std::initializer_list<Role> roles) { return std::vector<Role>(roles); }

/// The session that the request's cookie belongs to.
std::optional<ComputerSession> session_lookup(AppState& app, const http::Request& request);

/// Whether a page of this studio opened the socket: a browser sends the cookie along with a
/// socket that another site's page opens.
bool is_same_origin(const http::Request& request);
/// Whether the request may become a socket of `roles`: a session of an allowed role, from a page
/// of this studio.
bool socket_admitted(AppState& app, const http::Request& request, const AllowedRoles& roles);

/// A route that answers 401 without a session and 403 to a role that is not allowed.
http::Handler require_session(AppState& app, AllowedRoles roles, http::Handler handler);

/// Runs on the blocking pool before the upgrade; null refuses the socket with the route's refusal.
using SocketFactory = std::function<std::shared_ptr<http::WebSocketHandler>(
    const ComputerSession& session, const http::Request& request)>;

/// A WebSocket route under the same rule. It also refuses pages of another origin, and closes the
/// socket with code 4401 when its computer is removed. A factory that gives no handler is answered
/// with `refusal` and an empty body.
http::Handler socket_route(AppState& app, AllowedRoles roles, http::WebSocketOptions options,
                           SocketFactory make_handler, int refusal = 403);

}  // namespace solvane
