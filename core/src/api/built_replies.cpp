#include "api/built_replies.h"

#include "api/guards.h"
#include "base/crypto.h"
#include "http/build_turns.h"

namespace solvane {
namespace {

constexpr std::string_view kNoRoomForReply =
    "The studio holds too much of this computer's answers that it has not read yet; ask again "
    "once it has";
constexpr std::string_view kTooManyReports =
    "This computer has too many reports waiting to be made; ask again in a moment";

/// Each computer's share, by the hash of its session's token as its sockets name it.
http::PeerBudgets& computer_shares() {
  static http::PeerBudgets shares(kMostBuiltBytesPerComputer);
  return shares;
}

http::BuildTurns& report_turns() {
  static http::BuildTurns turns(kReportsBuiltAtOnce, kMostReportsWaiting);
  return turns;
}

std::string computer_of(const ComputerSession& session) { return sha256_hex(session.token); }

http::Response refused(std::string_view why) {
  return http::text_response(503, std::string(why))
      .with("Retry-After", std::string(kRetryReportAfter));
}

}  // namespace

http::HeldBytes reply_room(const ComputerSession& session) {
  return {computer_shares().of(computer_of(session)), nullptr};
}

Reply built_reply(Call& call, std::size_t estimate, const std::function<std::string()>& make) {
  // The socket counts the reply in the output budget once it is queued; until then, this does.
  http::HeldBytes building(call.app.sent_budget, nullptr);
  if (!building.resize(estimate)) return Failure(std::string(kNoRoomForReply));
  auto text = http::share_made(reply_room(call.session), estimate, make);
  if (!text) return Failure(std::string(kNoRoomForReply));
  return prepared_reply(std::move(text));
}

Reply built_reply(Call& call, http::BuildRoom room,
                  const std::function<void(http::CountedText&)>& write) {
  http::HeldBytes besides(call.app.sent_budget, computer_shares().of(computer_of(call.session)));
  if (!besides.resize(room.besides)) return Failure(std::string(kNoRoomForReply));
  // In the output budget only while it is made, as the other form.
  http::HeldBytes building(call.app.sent_budget, nullptr);
  if (!building.resize(room.text)) return Failure(std::string(kNoRoomForReply));
  http::CountedText text(reply_room(call.session), room.text);
  write(text);
  auto shared = std::move(text).share();
  if (!shared) return Failure(std::string(kNoRoomForReply));
  return prepared_reply(std::move(shared));
}

namespace {

/// Builds a report that waits for its turn: `build` runs on the pool once the computer has one,
/// unless the peer has gone by then, and gives the answer.
http::Response report_in_turn(AppState& app, http::BlockingPool& pool, const http::Request& request,
                              std::function<http::Response(const std::string& computer)> build) {
  const auto session = session_lookup(app, request);
  if (!session) return http::empty_response(401);
  const auto start = [&pool, computer = computer_of(*session),
                      build = std::move(build)](const http::Completion& answer) {
    const auto go = [&pool, computer, build, answer](http::BuildTurns::Turn turn) {
      pool.post([computer, build, answer, turn = std::move(turn)]() mutable {
        if (answer.peer_gone()) return;
        http::Response response = build(computer);
        // The next report may begin while this one is on its way.
        turn.reset();
        answer(std::move(response));
      });
    };
    const bool queued = report_turns().ask(
        computer, {.wanted = [answer] { return !answer.peer_gone(); }, .go = go});
    if (!queued) answer(refused(kTooManyReports));
  };
  return http::Response{.body = http::Deferred{start}};
}

}  // namespace

http::Response built_report(AppState& app, http::BlockingPool& pool, const http::Request& request,
                            std::size_t estimate, std::function<std::string()> make,
                            std::function<http::Response(http::SharedBytes)> respond) {
  return report_in_turn(app, pool, request,
                        [&app, estimate, make = std::move(make),
                         respond = std::move(respond)](const std::string& computer) {
                          // Counted once in the output budget: the connection counts a shared
                          // body in the address's share alone.
                          auto body = http::share_made(
                              http::HeldBytes(app.sent_budget, computer_shares().of(computer)),
                              estimate, make);
                          if (!body) return refused(kNoRoomForReply);
                          return respond(std::move(body));
                        });
}

http::Response built_report(AppState& app, http::BlockingPool& pool, const http::Request& request,
                            http::BuildRoom room, std::function<void(http::CountedText&)> write,
                            std::function<http::Response(http::SharedBytes)> respond) {
  return report_in_turn(app, pool, request,
                        [&app, room, write = std::move(write),
                         respond = std::move(respond)](const std::string& computer) {
                          const auto share = computer_shares().of(computer);
                          http::HeldBytes besides(app.sent_budget, share);
                          if (!besides.resize(room.besides)) return refused(kNoRoomForReply);
                          http::CountedText text(http::HeldBytes(app.sent_budget, share),
                                                 room.text);
                          write(text);
                          auto body = std::move(text).share();
                          if (!body) return refused(kNoRoomForReply);
                          return respond(std::move(body));
                        });
}

}  // namespace solvane
