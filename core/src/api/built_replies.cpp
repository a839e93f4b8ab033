#include "api/built_replies.h"

#include "ads/document.h"
#include "api/boot.h"
#include "api/guards.h"
#include "base/crypto.h"
#include "http/build_turns.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::string_view kNoRoomForReply =
    "The studio holds too much of this computer's answers that it has not read yet; ask again "
    "once it has";
constexpr std::string_view kTooManyReports =
    "This computer has too many reports waiting to be made; ask again in a moment";

/// The computer's share, by the hash of its session's token as its sockets name it: within the
/// paired computers' share and the output budget, which it takes from too.
std::shared_ptr<http::ByteBudget> computer_share(AppState& app, const std::string& computer) {
  return app.computer_shares->of(computer);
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

/// How one answer is written from its document as it stands: cheaply sized first, not below the
/// text, and then written.
struct DocumentAnswer {
  Doc doc;
  std::size_t (*size)(const Json& document);
  void (*write)(const Json& document, std::string& text);
};

std::size_t size_of(const Json& value) { return json_dump_size(value).value_or(0); }

/// One member of the document alone, such as the callers of the producer's desk.
template <const std::string_view& kKey>
constexpr DocumentAnswer member_answer(Doc doc) {
  return {doc, [](const Json& document) { return size_of(member(document, kKey)); },
          [](const Json& document, std::string& text) {
            json_dump_append(text, member(document, kKey));
          }};
}

constexpr std::string_view kCallers = "callers";
constexpr std::string_view kContacts = "contacts";
constexpr std::string_view kMessages = "messages";
constexpr std::string_view kAdsMembers[] = {"breaks", "campaigns", "clients"};
/// The envelope of the commercials' answer besides its members, with room for the minutes.
constexpr std::size_t kAdsEnvelopeBytes = 64;

/// The commercials document as the screens edit it, without its archive; its members in sorted
/// order, as every answer is written.
constexpr DocumentAnswer kAdsAnswer{
    Doc::ads,
    [](const Json& ads) {
      std::size_t size = kAdsEnvelopeBytes;
      for (const std::string_view key : kAdsMembers) size += key.size() + size_of(member(ads, key));
      return size;
    },
    [](const Json& ads, std::string& text) {
      char separator = '{';
      for (const std::string_view key : kAdsMembers) {
        text += fmt::format(R"({}"{}":)", separator, key);
        json_dump_append(text, member(ads, key));
        separator = ',';
      }
      text += fmt::format(R"(,"lateMinutes":{}}})",
                          as_int(member(ads, "lateMinutes")).value_or(kDefaultLateMinutes));
    }};

std::optional<http::SharedBytes> shared_answer(AppState& app, BuiltOnce& once,
                                               const DocumentAnswer& answer,
                                               const BuiltOnce::Again& again) {
  // Read before the document, so that a change in between is taken for a newer version.
  const std::uint64_t version = store_version(*app.doc_store, answer.doc);
  const auto build = [&](std::size_t) {
    const auto document = store_view(*app.doc_store, answer.doc);
    const std::size_t size = answer.size(*document);
    return http::share_made(app.sent_budget, size, [&] {
      // Made in the room it took, not in a buffer that doubles as it grows.
      std::string text;
      text.reserve(size);
      answer.write(*document, text);
      return text;
    });
  };
  if (!again) return once.get(version, build);
  return once.get(version, build, again);
}

}  // namespace

std::optional<http::SharedBytes> ads_answer(AppState& app, const BuiltOnce::Again& again) {
  return shared_answer(app, app.shared_answers.ads, kAdsAnswer, again);
}

std::optional<http::SharedBytes> callers_answer(AppState& app, const BuiltOnce::Again& again) {
  return shared_answer(app, app.shared_answers.callers, member_answer<kCallers>(Doc::producer),
                       again);
}

std::optional<http::SharedBytes> contacts_answer(AppState& app, const BuiltOnce::Again& again) {
  return shared_answer(app, app.shared_answers.contacts, member_answer<kContacts>(Doc::producer),
                       again);
}

std::optional<http::SharedBytes> messages_answer(AppState& app, const BuiltOnce::Again& again) {
  return shared_answer(app, app.shared_answers.messages, member_answer<kMessages>(Doc::producer),
                       again);
}

Reply shared_reply(std::optional<http::SharedBytes> (*answer)(AppState&, const BuiltOnce::Again&),
                   AppState& app) {
  http::SharedBytes text = *answer(app, nullptr);
  if (!text) return fail("{}", kNoRoomForListings);
  return prepared_reply(std::move(text));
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
                              http::HeldBytes(computer_share(app, computer), nullptr), estimate,
                              make);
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
                          const auto share = computer_share(app, computer);
                          http::HeldBytes besides(share, nullptr);
                          if (!besides.resize(room.besides)) return refused(kNoRoomForReply);
                          http::CountedText text(http::HeldBytes(share, nullptr), room.text);
                          write(text);
                          auto body = std::move(text).share();
                          if (!body) return refused(kNoRoomForReply);
                          return respond(std::move(body));
                        });
}

}  // namespace solvane
