#pragma once

// What a route of the studio port asks of its caller before it answers.

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/routes/routes.h"
#include "app/app_state.h"
#include "auth/session.h"
#include "base/guarded.h"
#include "base/result.h"
#include "http/budget.h"
#include "http/router.h"
#include "http/server.h"

namespace solvane {

/// The roles that a route admits besides the studio's own windows. Nothing admits any session.
using AllowedRoles = std::optional<std::vector<Role>>;
inline const AllowedRoles kAnySession;
inline AllowedRoles only(std::initializer_list<Role> roles) { return std::vector<Role>(roles); }

/// The token of the request's session cookie.
std::optional<std::string_view> session_token(const http::Request& request);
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

/// Sockets of every kind that one session (a paired computer, or a window's launch) may hold open
/// at once: far more than the windows and audio links of one computer, with their pop-outs, and
/// those that a dropped network left behind.
inline constexpr std::size_t kMostSocketsPerSession = 64;
/// What the messages of one session's sockets may hold together, unfinished, or parsed and
/// waiting for their answer (`http::kOneComputerSends`), and what they hold for their computer to
/// read, each message counted whole for each socket, shared or not (`http::kReadByOneComputer`):
/// the boots of the windows it opens at once, and the events that follow them.
inline constexpr std::size_t kMostHeldBytesPerSession = http::kOneComputerSends.bytes;
inline constexpr std::size_t kMostUnreadBytesPerSession = http::kReadByOneComputer.bytes;
/// A new socket is let in only while its session's budgets both have this much room: what a screen
/// needs to say hello and make its first requests. Less, and it would be closed as soon as it
/// speaks.
inline constexpr std::size_t kLeastRoomForSocket = 1 << 20;
/// Requests of one session's screens together that run at once, besides those that act on the
/// air (decks, carts, phones, the mixer, the recorder, the rundown, streams and links): far more
/// than a screen asks for at a time, and so that what their answers take while they are made (a
/// boot with every playlist can take some 300 MB) stays bounded for each computer. The others wait
/// their turn.
inline constexpr std::size_t kMostRequestsAtOnce = 8;
/// An audio socket (a link, a monitor, a phone headset) whose computer stays silent this long,
/// although pinged half-way, is gone, and gives back its seat: a computer switched off or taken
/// off the network leaves no such socket open. Not for the screen socket: the ping waits while a
/// message is written, and a boot of many megabytes to a computer on a slow line takes longer.
inline constexpr Duration kVanishedComputer = std::chrono::seconds(20);

/// The open sockets of each session, the budget their messages share, and the group their
/// requests run in. Any thread may call it.
class SessionSockets : public std::enable_shared_from_this<SessionSockets> {
  struct Share;

 public:
  explicit SessionSockets(http::BlockingPool& pool) : pool_(pool) {}

  /// One open socket, counted until it is destroyed: when the socket's descriptor is closed,
  /// however it ends, or when the upgrade never completes.
  class Seat {
   public:
    Seat(Seat&& other) noexcept;
    Seat& operator=(Seat&&) = delete;
    ~Seat();
    /// What the session's messages hold: those it sent, and those it has not read yet.
    std::shared_ptr<http::ByteBudget> budget() const;
    std::shared_ptr<http::ByteBudget> unread_budget() const;

   private:
    friend class SessionSockets;
    Seat(std::shared_ptr<SessionSockets> owner, std::string key, std::shared_ptr<Share> share);
    std::shared_ptr<SessionSockets> owner_;
    std::string key_;
    std::shared_ptr<Share> share_;
  };

  /// `key` names the session. Fails, with the words that tell its computer why, when it holds as
  /// many sockets as it may or its budgets have no room for another.
  Result<Seat> take(const std::string& key);
  /// Why `take` would fail now; nothing when it would not.
  std::optional<std::string> refusal(const std::string& key) const;
  /// Where the session's screen requests run, at most `kMostRequestsAtOnce` at a time, for as long
  /// as it holds a seat; for a session that holds none, a group of its own.
  std::shared_ptr<http::TaskGroup> requests(const std::string& key);

 private:
  static std::optional<std::string> refusal_of(const Share& share);

  http::BlockingPool& pool_;
  Guarded<std::map<std::string, std::shared_ptr<Share>, std::less<>>> shares_;
};

/// Runs on the blocking pool before the upgrade; null refuses the socket with the route's refusal.
using SocketFactory = std::function<std::shared_ptr<http::WebSocketHandler>(
    const ComputerSession& session, const http::Request& request)>;

/// A WebSocket route under the same rule. It also refuses pages of another origin and, with 503 and
/// the words of `SessionSockets::refusal`, a session that holds as many sockets as it may or whose
/// budgets cannot serve another; it closes the socket with code 4401 when its
/// computer is removed. A factory that gives no handler is answered with `refusal` and an empty
/// body.
http::Handler socket_route(const Routes& routes, AllowedRoles roles, http::WebSocketOptions options,
                           SocketFactory make_handler, int refusal = 403);

}  // namespace solvane
