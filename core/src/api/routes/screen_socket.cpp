// "/ws": the one socket over which a screen makes requests and receives push events.

#include "api/boot.h"
#include "api/built_replies.h"
#include "api/dispatch.h"
#include "api/guards.h"
#include "api/routes/routes.h"
#include "api/screen_requests.h"
#include "app/snapshot.h"
#include "auth/auth_state.h"
#include "auth/role_gate.h"
#include "base/crypto.h"
#include "base/log.h"
#include "store/store.h"

namespace solvane {
namespace {

/// In place of a reply that the studio cannot hold beside what this computer's screens have not
/// yet read, or wait for; what the request did stands.
constexpr std::string_view kTooLargeToHold =
    "The answer is too large to hold beside what this computer's screens have not yet read; ask "
    "again";
constexpr std::string_view kBoot = "app:boot";

/// A reply's envelope up to its result; the result and a closing brace follow.
std::string reply_head(const Json& id) {
  std::string head = R"({"id":)";
  json_dump_append(head, id);
  head += R"(,"r":)";
  return head;
}

std::string reply_text(const Json& id, const Reply& reply) {
  if (!reply) return json_dump({{"e", reply.error()}, {"id", id}});
  std::string text = reply_head(id);
  json_dump_append(text, *reply);
  text += '}';
  return text;
}

/// A reply in pieces around a result that is JSON text already, which may be the whole library
/// and shared by every screen that asked: it is not copied into the envelope.
std::vector<http::SharedBytes> reply_pieces(const Json& id, http::SharedBytes prepared) {
  return {std::make_shared<const std::string>(reply_head(id)), std::move(prepared),
          std::make_shared<const std::string>("}")};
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

/// A piece that gives the turn back when the socket lets it go: once it is written, or the socket
/// has ended.
http::SharedBytes with_turn(http::SharedBytes piece, BootTurns::Turn turn) {
  struct Held {
    http::SharedBytes piece;
    BootTurns::Turn turn;
  };
  const auto held = std::make_shared<const Held>(Held{std::move(piece), std::move(turn)});
  return {held, held->piece.get()};
}

/// A screen's boot, sent in pieces around the listings that every boot shares. One that finds no
/// room waits without a thread, and asks again when an earlier boot has been read.
struct Boot {
  AppState& app;
  ComputerSession session;
  std::shared_ptr<http::WebSocket> socket;
  Json id;
  std::shared_ptr<http::HeldBytes> held;
  std::shared_ptr<BootTurns> turns;
  /// Its computer, whose boots share one room.
  std::string computer;

  void answer(const Reply& reply) const {
    socket->send_reply(reply_text(id, reply), std::move(*held));
  }

  void operator()() const {
    try {
      run();
    } catch (const std::exception& error) {
      log_error("{}: {}", kBoot, error.what());
      answer(fail("The request failed: {}", error.what()));
    }
  }

  void run() const {
    if (!session_lookup(*app.security_state, session.token))
      return answer(not_allowed_for(session));
    const auto settings = store_view(*app.doc_store, Doc::settings);
    if (auto admitted = role_gate_check(session, kBoot, *settings); !admitted) {
      return answer(Failure(admitted.error()));
    }
    const auto listings = boot_listings(app);
    if (!listings) {
      if (turns->wait_for_any(*this)) return;
      return answer(fail("{}", kNoRoomForListings));
    }
    if (!turns->fits(listings->size())) {
      return answer(
          // In words the screens translate: keep it as it stands in their dictionaries.
          fail("The answer would take {} MB, more than the {} MB that the studio holds "
               "for one computer's screens to read",
               listings->size() >> 20, kMostBootBytesPerComputer >> 20));
    }
    auto turn = turns->take(computer, listings->size(), *this);
    if (!turn) return;
    auto pieces = boot_pieces(app, session, *listings, reply_head(id), "}");
    std::size_t own = 0;
    for (const auto& piece : pieces) {
      const bool shared =
          piece == listings->library || piece == listings->playlists || piece == listings->schedule;
      if (!shared) own += piece->size();
    }
    if (!held->resize(std::max(held->size(), own))) return answer(fail("{}", kTooLargeToHold));
    pieces.back() = with_turn(std::move(pieces.back()), std::move(turn));
    socket->send_reply(std::move(pieces), std::move(*held));
  }
};

class ScreenSocket final : public http::WebSocketHandler {
 public:
  ScreenSocket(AppState& app, http::BlockingPool& pool, std::shared_ptr<http::TaskGroup> computer,
               std::shared_ptr<BootTurns> boots, ComputerSession session)
      : app_(app),
        pool_(pool),
        requests_(pool, std::move(computer)),
        boots_(std::move(boots)),
        session_(std::move(session)),
        computer_(sha256_hex(session_.token)) {}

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
    if (method == kBoot) {
      return requests_.post(method, Boot{.app = app_,
                                         .session = session_,
                                         .socket = socket_,
                                         .id = member(*request, "id"),
                                         .held = share(std::move(held)),
                                         .turns = boots_,
                                         .computer = computer_});
    }
    requests_.post(method, [&app = app_, session = session_, socket = socket_,
                            request = std::move(*request), held = share(std::move(held))] {
      const Json& id = member(request, "id");
      const Reply answer = run_request(app, session, request);
      // Counted where it is held: in what the studio holds for its peers to read.
      if (http::SharedBytes prepared = prepared_text(answer ? *answer : Json())) {
        return socket->send_reply(reply_pieces(id, std::move(prepared)), std::move(*held));
      }
      // What can be large was made with its room taken first (`built_reply`); the rest is small,
      // and waits until the screen reads it, which one that has stopped reading never does: it is
      // counted in what its computer's replies hold for it to read, not in what it sent, which
      // is let go now that the request has run.
      std::string reply = reply_text(id, answer);
      http::HeldBytes room = reply_room(session);
      if (!room.resize(reply.size())) reply = reply_text(id, Failure(std::string(kTooLargeToHold)));
      held->resize(0);
      socket->send_reply(std::move(reply), std::move(room));
    });
  }

 private:
  AppState& app_;
  http::BlockingPool& pool_;
  ScreenRequests requests_;
  const std::shared_ptr<BootTurns> boots_;
  const ComputerSession session_;
  const std::string computer_;
  std::shared_ptr<http::WebSocket> socket_;
  Subscription events_;
};

}  // namespace

void add_screen_socket_route(const Routes& routes) {
  AppState& app = routes.app;
  // The factory runs once the socket has its seat, so the group is its session's.
  auto boots = std::make_shared<BootTurns>(routes.pool);
  const auto open = [&app, &pool = routes.pool, sockets = routes.sockets, boots](
                        const ComputerSession& session, const auto&) {
    return std::make_shared<ScreenSocket>(app, pool, sockets->requests(sha256_hex(session.token)),
                                          boots, session);
  };
  routes.studio.get("/ws", socket_route(routes, kAnySession, {}, open));
}

}  // namespace solvane
