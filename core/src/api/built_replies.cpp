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

/// Each computer's share, by the hash of its session's token as its sockets name it.
http::PeerBudgets& computer_shares() {
  static http::PeerBudgets shares(kMostBuiltBytesPerComputer);
  return shares;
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
  auto body = http::share_made(http::HeldBytes(app.sent_budget, computer_shares().of(turn->first)),
                               estimate, make);
  if (!body) return refused(kNoRoomForReply);
  return respond(std::move(body));
}

http::Response built_report(AppState& app, const http::Request& request, http::BuildRoom room,
                            const std::function<void(http::CountedText&)>& write,
                            const std::function<http::Response(http::SharedBytes)>& respond) {
  auto turn = report_turn(app, request);
  if (!turn) return std::move(turn.error());
  const auto share = computer_shares().of(turn->first);
  http::HeldBytes besides(app.sent_budget, share);
  if (!besides.resize(room.besides)) return refused(kNoRoomForReply);
  http::CountedText text(http::HeldBytes(app.sent_budget, share), room.text);
  write(text);
  auto body = std::move(text).share();
  if (!body) return refused(kNoRoomForReply);
  return respond(std::move(body));
}

}  // namespace solvane
