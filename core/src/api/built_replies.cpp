#include "api/built_replies.h"

#include "api/guards.h"
#include "base/crypto.h"

namespace solvane {
namespace {

constexpr std::string_view kNoRoomForReply =
    "The studio holds too much of this computer's answers that it has not read yet; ask again "
    "once it has";
constexpr std::string_view kTooManyReports =
    "This computer has reports being made already; ask again in a moment";

/// The computer's share, by the hash of its session's token as its sockets name it: within the
/// paired computers' share and the output budget, which it takes from too.
std::shared_ptr<http::ByteBudget> computer_share(AppState& app, const std::string& computer) {
  return app.computer_shares->of(computer);
}

http::BuildSlots& report_slots() {
  static http::BuildSlots slots(kMostReportsAtOnce);
  return slots;
}

std::string computer_of(const ComputerSession& session) { return sha256_hex(session.token); }

http::Response refused(std::string_view why) {
  return http::text_response(503, std::string(why))
      .with("Retry-After", std::string(kRetryReportAfter));
}

}  // namespace

http::HeldBytes reply_room(AppState& app, const ComputerSession& session) {
  return {computer_share(app, computer_of(session)), nullptr};
}

Reply built_reply(Call& call, std::size_t estimate, const std::function<std::string()>& make) {
  auto text = http::share_made(reply_room(call.app, call.session), estimate, make);
  if (!text) return Failure(std::string(kNoRoomForReply));
  return prepared_reply(std::move(text));
}

Reply built_reply(Call& call, http::BuildRoom room,
                  const std::function<void(http::CountedText&)>& write) {
  http::HeldBytes besides = reply_room(call.app, call.session);
  if (!besides.resize(room.besides)) return Failure(std::string(kNoRoomForReply));
  http::CountedText text(reply_room(call.app, call.session), room.text);
  write(text);
  auto shared = std::move(text).share();
  if (!shared) return Failure(std::string(kNoRoomForReply));
  return prepared_reply(std::move(shared));
}

namespace {

/// The computer's turn to build a report, or the refusal to ask again.
tl::expected<std::pair<std::string, http::BuildSlots::Slot>, http::Response> report_turn(
    AppState& app, const http::Request& request) {
  const auto session = session_lookup(app, request);
  if (!session) return tl::unexpected(http::empty_response(401));
  std::string computer = computer_of(*session);
  http::BuildSlots::Slot slot = report_slots().take(computer);
  if (!slot) return tl::unexpected(refused(kTooManyReports));
  return std::pair(std::move(computer), std::move(slot));
}

}  // namespace

http::Response built_report(AppState& app, const http::Request& request, std::size_t estimate,
                            const std::function<std::string()>& make,
                            const std::function<http::Response(http::SharedBytes)>& respond) {
  auto turn = report_turn(app, request);
  if (!turn) return std::move(turn.error());
  // Counted once in the output budget: the connection counts a shared body in the address's
  // share alone.
  auto body =
      http::share_made(http::HeldBytes(computer_share(app, turn->first), nullptr), estimate, make);
  if (!body) return refused(kNoRoomForReply);
  return respond(std::move(body));
}

http::Response built_report(AppState& app, const http::Request& request, http::BuildRoom room,
                            const std::function<void(http::CountedText&)>& write,
                            const std::function<http::Response(http::SharedBytes)>& respond) {
  auto turn = report_turn(app, request);
  if (!turn) return std::move(turn.error());
  const auto share = computer_share(app, turn->first);
  http::HeldBytes besides(share, nullptr);
  if (!besides.resize(room.besides)) return refused(kNoRoomForReply);
  http::CountedText text(http::HeldBytes(share, nullptr), room.text);
  write(text);
  auto body = std::move(text).share();
  if (!body) return refused(kNoRoomForReply);
  return respond(std::move(body));
}

}  // namespace solvane
