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
#include "automation/automation.h"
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
/// In place of a reply for which the screen's socket has no room now, beside what its computer has
/// yet to read: sent in the room held for it when the request was read.
constexpr std::string_view kAskAgain = "Too many answers wait to be read; ask again in a moment";
constexpr std::string_view kBoot = "app:boot";
constexpr std::string_view kSnapshot = "studio:snapshot";
constexpr std::string_view kLibraryList = "library:list";
constexpr std::string_view kGuideWeek = "guide:week";
constexpr std::string_view kScheduleList = "schedule:list";

/// The answers that every screen shares, made once for each change of what they show.
struct SharedListing {
  std::string_view method;
  std::optional<http::SharedBytes> (*listing)(AppState&, const BuiltOnce::Again&);
};
constexpr SharedListing kSharedListings[] = {{kLibraryList, &library_listing},
                                             {kScheduleList, &schedule_listing},
                                             {"ads:get", &ads_answer},
                                             {"callers:list", &callers_answer},
                                             {"contacts:list", &contacts_answer},
                                             {"producer:messages", &messages_answer}};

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

std::string refusal_text(const Json& id) { return reply_text(id, Failure(std::string(kAskAgain))); }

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

/// A request that a screen's socket answers itself, without the method table: so that it can wait
/// without a thread, for a shared build or its turn, and post itself again when it may go on.
struct OwnAnswer {
  AppState& app;
  ComputerSession session;
  std::shared_ptr<http::WebSocket> socket;
  Json id;
  std::shared_ptr<http::HeldBytes> held;

  void answer(const Reply& reply) const {
    socket->send_reply(reply_text(id, reply), std::move(*held), refusal_text(id));
  }

  /// Answers with a text that other replies share, or with `no_room` when it found none.
  void answer_shared(const http::SharedBytes& text, std::string_view no_room) const {
    if (!text) return answer(fail("{}", no_room));
    socket->send_reply(reply_pieces(id, text), std::move(*held), refusal_text(id));
  }

  /// Whether its computer may still ask for `method`; answered when it may not.
  bool admitted(std::string_view method) const {
    if (!session_lookup(*app.security_state, session.token)) {
      answer(not_allowed_for(session));
      return false;
    }
    const auto settings = store_view(*app.doc_store, Doc::settings);
    if (auto admitted = role_gate_check(session, method, *settings); !admitted) {
      answer(Failure(admitted.error()));
      return false;
    }
    return true;
  }

  /// Runs `run`, answering a fault in it.
  template <typename Run>
  void guarded(std::string_view method, const Run& run) const {
    try {
      run();
    } catch (const std::exception& error) {
      log_error("{}: {}", method, error.what());
      answer(fail("The request failed: {}", error.what()));
    }
  }
};

/// Whether a change may not be in the last snapshot built: one flagged, one whose build is asked
/// for or under way, or one of the rundown's that the tick has not yet passed on.
bool snapshot_out_of_date(AppState& app) {
  if (app.playout && app.playout->state.lock()->changed) return true;
  return app.changed;
}

/// The build to answer with: the last one, unless a change waits for its build; then nothing, and
/// `next` is called with the build that follows, which is asked for.
std::optional<LatestSnapshot::Built> snapshot_now(AppState& app, LatestSnapshot::Ready next) {
  LatestSnapshot& latest = app.latest_snapshot;
  const bool out_of_date = snapshot_out_of_date(app);
  if (auto now = latest.current(); now.event && !out_of_date) return now;
  latest.after_next(std::move(next));
  latest.want();
  return std::nullopt;
}

/// A screen's boot, sent in pieces around the listings and the studio snapshot that every boot
/// shares. One that finds no room, a listing being made for another or a change waiting for its
/// snapshot waits without a thread, and asks again when an earlier boot has been read, the listing
/// is made or the snapshot built.
struct Boot {
  OwnAnswer request;
  /// Its computer's group, in which it runs again whenever it goes on after a wait, so that the
  /// boots that waited run no more at once than the group allows.
  std::shared_ptr<http::TaskGroup> group;
  std::shared_ptr<BootTurns> turns;
  /// Its computer, whose boots share one room.
  std::string computer;
  /// The snapshot build it carries, once it has one.
  std::optional<LatestSnapshot::Built> studio;

  void operator()() const {
    request.guarded(kBoot, [this] { run(); });
  }

  void again() const { group->post(*this); }

  void run() const {
    AppState& app = request.app;
    if (!studio) {
      if (!request.admitted(kBoot)) return;
      const auto now =
          snapshot_now(app, [again = *this](const LatestSnapshot::Built& next) mutable {
            again.studio = next;
            again.again();
          });
      if (!now) return;
      Boot with = *this;
      with.studio = now;
      return with.run();
    }
    if (!studio->event) return request.answer(fail("{}", kNoRoomForListings));
    const auto snapshot =
        app.latest_snapshot.payload(*studio, app.sent_budget, [again = *this] { again.again(); });
    if (!snapshot) return;
    if (!*snapshot) return request.answer(fail("{}", kNoRoomForListings));
    auto asked = boot_listings(app, [again = *this] { again.again(); });
    if (!asked.ready) return;
    auto& listings = asked.listings;
    // One that waits for room takes the snapshot as it stands when it has its turn.
    Boot later = *this;
    later.studio.reset();
    if (!listings) {
      if (turns->wait_for_any([later] { later.again(); })) return;
      return request.answer(fail("{}", kNoRoomForListings));
    }
    listings->studio = *snapshot;
    if (!turns->fits(listings->size())) {
      return request.answer(
          // In words the screens translate: keep it as it stands in their dictionaries.
          fail("The answer would take {} MB, more than the {} MB that the studio holds "
               "for one computer's screens to read",
               listings->size() >> 20, kMostBootBytesPerComputer >> 20));
    }
    auto turn = turns->take(computer, listings->size(), [later] { later.again(); });
    if (!turn) return;
    auto pieces = boot_pieces(app, request.session, *listings, reply_head(request.id), "}");
    std::size_t own = 0;
    for (const auto& piece : pieces) {
      const bool shared = piece == listings->library || piece == listings->playlists ||
                          piece == listings->schedule || piece == listings->studio;
      if (!shared) own += piece->size();
    }
    http::HeldBytes& held = *request.held;
    if (!held.resize(std::max(held.size(), own))) {
      return request.answer(fail("{}", kTooLargeToHold));
    }
    pieces.back() = with_turn(std::move(pieces.back()), std::move(turn));
    request.socket->send_reply(std::move(pieces), std::move(held), refusal_text(request.id));
  }
};

/// "studio:snapshot", answered with the snapshot that the snapshots thread built for the screens,
/// shared by every screen that asks while it stands. One asked while a change waits to be built
/// waits for that build, without a thread, and goes on in its computer's group for the air.
struct SnapshotAnswer {
  OwnAnswer request;
  std::shared_ptr<http::TaskGroup> group;
  /// The build it answers with, once it has one.
  std::optional<LatestSnapshot::Built> built;

  void operator()() const {
    request.guarded(kSnapshot, [this] { run(); });
  }

  void run() const {
    if (built) return answer_with(*built);
    if (!request.admitted(kSnapshot)) return;
    const auto now =
        snapshot_now(request.app, [again = *this](const LatestSnapshot::Built& next) mutable {
          again.built = next;
          const auto group = again.group;
          group->post(std::move(again));
        });
    if (now) answer_with(*now);
  }

  void answer_with(const LatestSnapshot::Built& with) const {
    if (!with.event) return request.answer(fail("{}", kNoRoomForListings));
    SnapshotAnswer again = *this;
    again.built = with;
    const auto payload = request.app.latest_snapshot.payload(with, request.app.sent_budget,
                                                             [again] { again.group->post(again); });
    if (payload) request.answer_shared(*payload, kNoRoomForListings);
  }
};

/// "library:list", "schedule:list" and the other answers of `kSharedListings`, answered with the
/// text that every screen shares. One that finds it being made for another waits without a thread,
/// and asks again in its computer's group once it is made.
struct ListingAnswer {
  using Listing = std::optional<http::SharedBytes> (*)(AppState&, const BuiltOnce::Again&);

  OwnAnswer request;
  std::shared_ptr<http::TaskGroup> group;
  std::string_view method;
  Listing listing;

  void operator()() const {
    request.guarded(method, [this] { run(); });
  }

  void run() const {
    if (!request.admitted(method)) return;
    const auto made = listing(request.app, [again = *this] { again.group->post(again); });
    if (made) request.answer_shared(*made, kNoRoomForListings);
  }
};

/// "guide:week", answered with the week that the public port shares too. One that waits for its
/// build, a builder or room is a callback of the guide's, not a waiting thread; its computer holds
/// at most its share of distinct weeks.
struct GuideWeekAnswer {
  OwnAnswer request;
  Json params;
  std::string computer;

  void operator()() const {
    request.guarded(kGuideWeek, [this] { run(); });
  }

  void run() const {
    if (!request.admitted(kGuideWeek)) return;
    guide_week(request.app, params, "screens:" + computer,
               [request = request](const http::SharedBytes& week) {
                 request.answer_shared(week, kNoRoomForGuide);
               });
  }
};

class ScreenSocket final : public http::WebSocketHandler {
 public:
  ScreenSocket(AppState& app, std::shared_ptr<http::TaskGroup> computer,
               std::shared_ptr<http::TaskGroup> on_air, std::shared_ptr<BootTurns> boots,
               ComputerSession session)
      : app_(app),
        requests_(std::move(computer), std::move(on_air)),
        boots_(std::move(boots)),
        session_(std::move(session)),
        computer_(sha256_hex(session_.token)) {}

  void on_open(std::shared_ptr<http::WebSocket> socket) override {
    socket_ = socket;
    socket->send_text(event_text("hello", {{"name", session_.name}, {"role", session_.role}}));
    events_ = app_.event_bus.add([socket](const auto& text) { socket->offer_text(text); });
    // The snapshot that every screen was sent, shared: a socket costs nothing that grows with the
    // rundown. It is given under the lock that a newer one is sent under, so that none older
    // follows it.
    const bool given = app_.latest_snapshot.give_last(
        [&socket](const http::SharedBytes& event) { socket->offer_text(event); });
    // None stands (before the first, or since no screen listened): the next comes within 150 ms.
    if (!given) app_.latest_snapshot.want();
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
    const auto* shared = std::ranges::find(kSharedListings, method, &SharedListing::method);
    const bool listing = shared != std::end(kSharedListings);
    if (method == kBoot || method == kSnapshot || method == kGuideWeek || listing) {
      OwnAnswer own{.app = app_,
                    .session = session_,
                    .socket = socket_,
                    .id = member(*request, "id"),
                    .held = share(std::move(held))};
      if (method == kSnapshot) {
        return requests_.post(method, SnapshotAnswer{.request = std::move(own),
                                                     .group = requests_.on_air(),
                                                     .built = std::nullopt});
      }
      if (method == kGuideWeek) {
        return requests_.post(method, GuideWeekAnswer{.request = std::move(own),
                                                      .params = member(*request, "p"),
                                                      .computer = computer_});
      }
      if (listing) {
        return requests_.post(method, ListingAnswer{.request = std::move(own),
                                                    .group = requests_.computer(),
                                                    .method = shared->method,
                                                    .listing = shared->listing});
      }
      return requests_.post(method, Boot{.request = std::move(own),
                                         .group = requests_.computer(),
                                         .turns = boots_,
                                         .computer = computer_});
    }
    requests_.post(method, [&app = app_, session = session_, socket = socket_,
                            request = std::move(*request), held = share(std::move(held))] {
      const Json& id = member(request, "id");
      const Reply answer = run_request(app, session, request);
      // Counted where it is held: in what the studio holds for its peers to read.
      if (http::SharedBytes prepared = prepared_text(answer ? *answer : Json())) {
        return socket->send_reply(reply_pieces(id, std::move(prepared)), std::move(*held),
                                  refusal_text(id));
      }
      // What can be large was made with its room taken first (`built_reply`); the rest is small,
      // and waits until the screen reads it, which one that has stopped reading never does: it is
      // counted in what its computer's replies hold for it to read, not in what it sent, which
      // is let go now that the request has run.
      std::string reply = reply_text(id, answer);
      http::HeldBytes room = reply_room(app, session);
      if (!room.resize(reply.size())) reply = reply_text(id, Failure(std::string(kTooLargeToHold)));
      held->resize(0);
      socket->send_reply(std::move(reply), std::move(room), refusal_text(id));
    });
  }

 private:
  AppState& app_;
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
  auto on_air = std::make_shared<OnAirGroups>(routes.pool);
  const auto open = [&app, sockets = routes.sockets, boots, on_air](const ComputerSession& session,
                                                                    const auto&) {
    const std::string computer = sha256_hex(session.token);
    return std::make_shared<ScreenSocket>(app, sockets->requests(computer), on_air->of(computer),
                                          boots, session);
  };
  routes.studio.get("/ws", socket_route(routes, kAnySession, {.reserve_refusals = true}, open));
}

}  // namespace solvane
