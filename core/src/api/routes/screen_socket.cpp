// "/ws": the one socket over which a screen makes requests and receives push events.

#include "api/dispatch.h"
#include "api/guards.h"
#include "api/routes/routes.h"
#include "api/screen_requests.h"
#include "app/snapshot.h"
#include "auth/auth_state.h"
#include "auth/role_gate.h"
#include "base/crypto.h"

namespace solvane {
namespace {

/// In place of a reply that the studio cannot hold beside what this computer's screens already
/// wait for; what the request did stands.
constexpr std::string_view kTooLargeToHold =
    "The answer is too large to hold while this computer reads so little; ask again";

std::string reply_text(const Json& id, const Reply& reply) {
  if (!reply) return json_dump({{"e", reply.error()}, {"id", id}});
  // Put together as text: a result can be the whole library, too large to copy into an envelope.
  std::string text = R"({"id":)";
  json_dump_append(text, id);
  text += R"(,"r":)";
  if (const auto prepared = prepared_text(*reply)) {
    text += *prepared;
  } else {
    json_dump_append(text, *reply);
  }
  text += '}';
  return text;
}

/// A pool task must be copyable.
std::shared_ptr<http::HeldBytes> share(http::HeldBytes held) {
  return std::make_shared<http::HeldBytes>(std::move(held));
}

Reply run_request(AppState& app, const ComputerSession& session, const Json& request) {
  // The computer may have been removed while its request waited for its turn.
  if (!session_lookup(*app.security_state, session.token)) return not_allowed_for(session);
  return rpc_dispatch(app, session, text_at(request, "m"), member(request, "p"));
}

class ScreenSocket final : public http::WebSocketHandler {
 public:
  ScreenSocket(AppState& app, http::BlockingPool& pool, std::shared_ptr<http::TaskGroup> computer,
               ComputerSession session)
      : app_(app),
        pool_(pool),
        requests_(pool, std::move(computer)),
        session_(std::move(session)) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = socket;
    socket->send_text(event_text("hello", {{"name", session_.name}, {"role", session_.role}}));
    events_ = app_.event_bus.add([socket](const auto& text) { socket->offer_text(text); });
    pool_.post([&app = app_, socket] {
      socket->send_text(event_text("studio", studio_snapshot(app)));
      // A newer snapshot may have overtaken this one; the next puts that right.
      app.changed = true;
    });
  }

  void on_text(std::string_view text) override {
    // A parsed request takes several times its text, and waits for its turn on the pool: what it
    // holds is counted from the start of the parse until its reply is written.
    http::HeldBytes held = socket_->hold();
    bool too_large = false;
    auto request = json_parse_metered(text, [&](std::size_t bytes) {
      too_large = !held.resize(bytes);
      return !too_large;
    });
    if (too_large) socket_->close(http::kCloseTooBig);
    if (!request) return;
    socket_->promise_reply();
    const std::string method = text_at(*request, "m");
    requests_.post(method, [&app = app_, session = session_, socket = socket_,
                            request = std::move(*request), held = share(std::move(held))] {
      const Json& id = member(request, "id");
      std::string reply = reply_text(id, run_request(app, session, request));
      // The reply waits until the screen reads it, which one that has stopped reading never does.
      if (!held->resize(std::max(held->size(), reply.size()))) {
        reply = reply_text(id, Failure(std::string(kTooLargeToHold)));
      }
      socket->send_reply(std::move(reply), std::move(*held));
    });
  }

 private:
  AppState& app_;
  http::BlockingPool& pool_;
  ScreenRequests requests_;
  const ComputerSession session_;
  std::shared_ptr<http::WebSocket> socket_;
  Subscription events_;
};

}  // namespace

void add_screen_socket_route(const Routes& routes) {
  AppState& app = routes.app;
  // The factory runs once the socket has its seat, so the group is its session's.
  const auto open = [&app, &pool = routes.pool, sockets = routes.sockets](
                        const ComputerSession& session, const auto&) {
    return std::make_shared<ScreenSocket>(app, pool, sockets->requests(sha256_hex(session.token)),
                                          session);
  };
  routes.studio.get("/ws", socket_route(routes, kAnySession, {}, open));
}

}  // namespace solvane
