/*
 * Decides who may use a route or open a WebSocket, and bounds what the sockets of one session hold
 * together. A socket request passes the checks of session, role, origin and upgrade, then takes a
 * seat under the hash of its session token, and only then is its handler made. The seat goes with
 * the socket's options and gives its place back when it is destroyed. The handler is wrapped in
 * one that closes the socket once its session is revoked. Seats and lookups share one map under
 * one lock, with an entry for a session only while it holds a seat.
 */
#include "api/guards.h"

#include <algorithm>

#include "auth/auth_state.h"
#include "base/crypto.h"
#include "base/text.h"

namespace solvane {
namespace {

// In the range 4000 to 4999, which the WebSocket protocol leaves to applications.
constexpr std::uint16_t kCloseUnpaired = 4401;

// An empty list is not the same as no list: it admits the studio role alone, while no list admits
// every session.
bool is_allowed(const ComputerSession& session, const AllowedRoles& roles) {
  return !roles || session.is(Role::studio) ||
         std::ranges::any_of(*roles, [&](Role role) { return session.is(role); });
}

/// Stands in front of a socket's handler, and closes the socket when its session ends: its
/// computer is removed, or the session logs out.
class RevocableHandler final : public http::WebSocketHandler {
 public:
  RevocableHandler(AuthState& auth, ComputerSession session, std::string token_hash,
                   std::shared_ptr<http::WebSocketHandler> inner)
      : auth_(auth),
        session_(std::move(session)),
        token_hash_(std::move(token_hash)),
        inner_(std::move(inner)) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    // Subscribed before the session is looked up again, so that a removal is seen by the lookup if
    // it came earlier and by this callback if it comes later. In the other order, one that fell
    // between the two would be missed. The callback shares ownership of the socket until `watch_`
    // is reset.
    watch_ = auth_.revocations.add([this, socket](const Revocation& revoked) {
      if (revoked.ends(session_, token_hash_)) socket->close(kCloseUnpaired);
    });
    // It may have been removed during the handshake.
    admitted_ = session_lookup(auth_, session_.token).has_value();
    admitted_ ? inner_->on_open(std::move(socket)) : socket->close(kCloseUnpaired);
  }

  void on_text(std::string_view text) override { inner_->on_text(text); }
  void on_binary(std::string_view bytes) override { inner_->on_binary(bytes); }
  void on_tick() override { inner_->on_tick(); }

  void on_close() override {
    // Ends the subscription first, which also lets go of the callback's hold on the socket.
    watch_.reset();
    // A handler that was never told of an opening is not told of a close.
    if (admitted_) inner_->on_close();
  }

 private:
  AuthState& auth_;
  const ComputerSession session_;
  const std::string token_hash_;
  const std::shared_ptr<http::WebSocketHandler> inner_;
  bool admitted_ = false;
  // Declared last, so it is destroyed first: its callback reads `session_` and `token_hash_`,
  // which must still be there.
  Subscription watch_;
};

}  // namespace

// What the sockets of one session have in common. The first seat creates it and the last one takes
// it out of the map; the budgets and the group are shared pointers, so whoever still uses them
// keeps them alive after that.
struct SessionSockets::Share {
  explicit Share(http::BlockingPool& pool)
      : requests(std::make_shared<http::TaskGroup>(pool, kMostRequestsAtOnce)) {}

  // Seats now held; read and changed only under the lock of `shares_`.
  std::size_t open = 0;
  std::shared_ptr<http::ByteBudget> budget =
      std::make_shared<http::ByteBudget>(kMostHeldBytesPerSession);
  std::shared_ptr<http::ByteBudget> unread =
      std::make_shared<http::ByteBudget>(kMostUnreadBytesPerSession);
  std::shared_ptr<http::TaskGroup> requests;
};

SessionSockets::Seat::Seat(std::shared_ptr<SessionSockets> owner, std::string key,
                           std::shared_ptr<Share> share)
    : owner_(std::move(owner)), key_(std::move(key)), share_(std::move(share)) {}

// Moving empties `owner_` in the source, and the destructor takes that as nothing to give back. So
// each seat taken is counted down once, however often it is moved.
SessionSockets::Seat::Seat(Seat&& other) noexcept = default;

SessionSockets::Seat::~Seat() {
  if (!owner_) return;
  const auto shares = owner_->shares_.lock();
  // The entry under `key_` is still this share, because an entry stays while its count is above
  // zero. The lock is let go at the end of this body, before the member `owner_`, which may be the
  // last to keep the map alive.
  if (--share_->open == 0) shares->erase(key_);
}

std::shared_ptr<http::ByteBudget> SessionSockets::Seat::budget() const { return share_->budget; }
std::shared_ptr<http::ByteBudget> SessionSockets::Seat::unread_budget() const {
  return share_->unread;
}

// The caller holds the lock of `shares_`, as `open` is read here. A budget with exactly 1 MiB left
// still lets a socket in; with one byte less it does not.
std::optional<std::string> SessionSockets::refusal_of(const Share& share) {
  if (share.open >= kMostSocketsPerSession) {
    return fmt::format(
        "This computer has {} sockets open, as many as the studio allows; close some of its "
        "windows and try again",
        kMostSocketsPerSession);
  }
  if (share.budget->held() + kLeastRoomForSocket > kMostHeldBytesPerSession) {
    return fmt::format(
        "This computer's windows have sent the studio {} MB that it has not finished with, as much "
        "as it holds for one computer; close some of its windows or wait, and try again",
        kMostHeldBytesPerSession >> 20);
  }
  if (share.unread->held() + kLeastRoomForSocket > kMostUnreadBytesPerSession) {
    return fmt::format(
        "This computer's windows have {} MB waiting that they have not read, as much as the "
        "studio holds for one computer; close some of its windows or wait, and try again",
        kMostUnreadBytesPerSession >> 20);
  }
  return std::nullopt;
}

Result<SessionSockets::Seat> SessionSockets::take(const std::string& key) {
  const auto shares = shares_.lock();
  auto& share = (*shares)[key];
  if (!share) share = std::make_shared<Share>(pool_);
  if (auto refused = refusal_of(*share)) {
    // The lookup above creates an entry for a new key, and without a seat nothing would remove it
    // later. `share` refers into the map and must not be used after this.
    if (share->open == 0) shares->erase(key);
    return Failure(std::move(*refused));
  }
  ++share->open;
  // Needs this object to be owned by a shared pointer, or `shared_from_this` throws. The seat
  // keeps it alive for its own destructor.
  return Seat(shared_from_this(), key, share);
}

// Looks without creating an entry. The answer holds only for the moment of asking: another socket
// may take or give back a seat before `take` is called.
std::optional<std::string> SessionSockets::refusal(const std::string& key) const {
  const auto shares = shares_.lock();
  const auto found = shares->find(key);
  return found != shares->end() ? refusal_of(*found->second) : std::nullopt;
}

std::shared_ptr<http::TaskGroup> SessionSockets::requests(const std::string& key) {
  const auto shares = shares_.lock();
  const auto found = shares->find(key);
  // The group made here is not put in the map, since entries are removed by seats and this session
  // has none.
  return found != shares->end() ? found->second->requests
                                : std::make_shared<http::TaskGroup>(pool_, kMostRequestsAtOnce);
}

bool is_same_origin(const http::Request& request) {
  const auto readable = [&](std::string_view name) {
    const auto value = request.header(name);
    return value && is_visible_ascii(*value) ? value : std::nullopt;
  };
  const auto origin = readable("Origin");
  return !origin || origin->ends_with(fmt::format("//{}", readable("Host").value_or("")));
}

bool socket_admitted(AppState& app, const http::Request& request, const AllowedRoles& roles) {
  const auto session = session_lookup(app, request);
  return session && is_allowed(*session, roles) && is_same_origin(request);
}

std::optional<std::string_view> session_token(const http::Request& request) {
  for (const auto& [name, value] : request.headers) {
    if (!equals_ignoring_ascii_case(name, "Cookie")) continue;
    // A request may carry several Cookie headers, so one without the token does not end the
    // search.
    if (const auto token = session_cookie_token(value)) return token;
  }
  return std::nullopt;
}

std::optional<ComputerSession> session_lookup(AppState& app, const http::Request& request) {
  const auto token = session_token(request);
  if (!token) return std::nullopt;
  return session_lookup(*app.security_state, *token);
}

// The session is looked up anew for each request. The handler keeps `app` by reference, so `app`
// must outlive the route.
http::Handler require_session(AppState& app, AllowedRoles roles, http::Handler handler) {
  return
      [&app, roles = std::move(roles), handler = std::move(handler)](const http::Request& request) {
        const auto session = session_lookup(app, request);
        if (!session) return http::empty_response(401);
        return is_allowed(*session, roles) ? handler(request) : http::empty_response(403);
      };
}

http::Handler socket_route(const Routes& routes, AllowedRoles roles, http::WebSocketOptions options,
                           SocketFactory make_handler, int refusal) {
  return [&app = routes.app, sockets = routes.sockets, roles = std::move(roles), options,
          make_handler = std::move(make_handler), refusal](const http::Request& request) {
    // Who may ask is told before how the request is made, as on every other route.
    const auto session = session_lookup(app, request);
    if (!session) return http::empty_response(401);
    if (!is_allowed(*session, roles) || !is_same_origin(request)) return http::empty_response(403);
    if (auto not_upgrade = http::refuse_unless_upgrade(request)) return std::move(*not_upgrade);
    std::string token_hash = sha256_hex(session->token);
    // Taken before the factory runs, so a session without room has no handler made for it. From
    // here on, an early return destroys the seat and frees its place.
    auto seat = sockets->take(token_hash);
    if (!seat) return http::text_response(503, std::move(seat.error()));
    auto inner = make_handler(*session, request);
    if (!inner) return http::empty_response(refusal);
    // A copy, because the route's own options serve every socket it opens, while the budgets and
    // the seat belong to this one.
    http::WebSocketOptions held_options = options;
    held_options.peer_budget = seat->budget();
    held_options.peer_unread_budget = seat->unread_budget();
    // Not with the handler, which the socket lets go while its closing handshake may still wait.
    held_options.held_until_closed = std::make_shared<SessionSockets::Seat>(std::move(*seat));
    // The hash can be moved away now, as the seat holds its own copy of it as its key.
    auto handler = std::make_shared<RevocableHandler>(*app.security_state, *session,
                                                      std::move(token_hash), std::move(inner));
    return http::Response{.body = http::Upgrade{std::move(held_options), std::move(handler)}};
  };
}

}  // namespace solvane
