/*
 * Turns the screens' commands into SIP messages and line states. act checks that the line's state
 * allows a command; dial and answer then start or accept a call, set_mode changes one that is up,
 * and end_call picks the message that ends it. A line's mode is held both in calls_ and in a
 * locked slot of shared_, so the methods here write the two together. Calls end through
 * close_call, by way of finish_call or drop_call, and the gateway has to be told before that,
 * since close_call destroys the call's data.
 */
#include "base/json.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "phone/sdp.h"
#include "phone/sip_agent.h"

namespace solvane {
namespace {

// send_bye waits this long on the agent's own thread, so ending three talking lines in turn takes
// about 90 ms.
constexpr auto kByeRepeat = 30ms;
constexpr std::size_t kCallIdChars = 20;

constexpr std::string_view kLinesOff =
    "Phone lines are off or the phone port is busy (Settings › Phone lines)";
constexpr std::string_view kNotConnected =
    "The gateway for this line is not connected. Check that it is switched on and logged in to "
    "Solvane (Settings › Phone lines).";

}  // namespace

// ---- Commands ------------------------------------------------------------------------------

PhoneReply SipAgent::act(const PhoneAction& action) {
  // Without a socket no command is carried out, hangup included.
  if (!socket_) return fail("{}", kLinesOff);
  if (action.line >= phone_line_count(settings_)) return fail("No such line");
  const auto line = static_cast<std::size_t>(action.line);
  LineCall& record = calls_[line];
  const std::string& act = action.act;
  if (act == "dial") {
    if (record.state != LineState::idle) return fail("{} is busy", label(line));
    return dial(line, action);
  }
  if (act == "answer") {
    // answer dereferences the line's call without a check, so it relies on a ringing line having
    // one. set_mode relies in the same way on the check for an up line.
    if (record.state != LineState::ringing) return fail("This line is not ringing");
    return answer(line);
  }
  if (act == "hangup" || act == "reject") {
    // Asks for a call rather than for one state, so both words work while ringing, calling or
    // talking; end_call sorts out what the gateway is told.
    if (!record.call) return fail("No call on this line");
    end_call(line, fmt::format("Ended by {}", action.by));
    return true;
  }
  // A word not handled above is tried as the name of a mode.
  if (const auto mode = line_mode_from(act)) {
    if (record.state != LineState::up) return fail("Answer the call first");
    return set_mode(line, *mode);
  }
  return fail("Unknown phone action");
}

PhoneReply SipAgent::dial(std::size_t line, const PhoneAction& action) {
  const Instant now = links_.clock.now();
  const std::string number = phone_clean_number(action.number);
  // Counted after cleaning: two remaining characters are refused, three are dialled.
  if (number.size() < 3) return fail("Type a phone number");
  const Json& line_settings = phone_line_settings(settings_, line);
  const std::string user = as_text(member(line_settings, "user")).value_or("solvane");
  std::optional<Endpoint> gateway;
  // A live registration wins over the fixed gateway, since it holds the address the gateway last
  // registered from. A lapsed one is passed over, and a fixed name that does not resolve ends in
  // the same refusal as having no gateway.
  if (registrations_[line] && registrations_[line]->expires_at > now) {
    gateway = registrations_[line]->source;
  } else if (const std::string fixed = text_at(line_settings, "gateway"); !fixed.empty()) {
    gateway = links_.resolve("sip:x@" + fixed);
  }
  if (!gateway) return fail("{}", kNotConnected);
  // The prefix goes into the dialled URI only. With prefix 0 and number 5551234 the gateway gets
  // 05551234, while the log and the contact lookup use 5551234.
  const std::string uri =
      fmt::format("sip:{}{}@{}", text_at(line_settings, "prefix"), number, endpoint_text(*gateway));
  const std::string local_ip = links_.local_ip(*gateway);
  const std::string tag = sip_dialog_tag();
  const std::string from = fmt::format("<sip:{}@{}>;tag={}", user, local_ip, tag);
  const std::string to = fmt::format("<{}>", uri);
  const std::string call_id = fmt::format("{}@{}", phone_random_token(kCallIdChars), local_ip);
  const std::string branch = sip_new_branch();
  {
    // The slot is cleared before the INVITE leaves, so no peer, mode or queued audio of an earlier
    // call is left when the gateway reacts. The lock ends with this block and is not held during
    // the send.
    auto slot = shared_.slots[line].lock();
    slot->peer.reset();
    slot->expect_ip = gateway->ip;
    slot->active = slot->early = false;
    slot->mode = LineMode::talk;
    slot->air_queue.clear();
    slot->pt = kPayloadPcma;
  }
  const std::string body = offer_sdp(line, local_ip);
  const std::string contact = fmt::format("<sip:{}@{}:{}>", user, local_ip, local_port());
  // The text and its branch are both kept in the call below: a CANCEL has to repeat the branch of
  // the INVITE to reach its transaction.
  const std::string text = sip_request_text({.method = "INVITE",
                                             .uri = uri,
                                             .branch = branch,
                                             .from = from,
                                             .to = to,
                                             .call_id = call_id,
                                             .cseq = 1,
                                             .contact = contact,
                                             .body = body},
                                            local_ip, local_port());
  PendingMessage pending = send_pending(text, *gateway);
  const auto contact_match = phone_contact_lookup(links_.store, number);
  // A number without a contact gets an empty name, and who() then falls back to the number.
  calls_[line].call = ActiveCall{.call_id = call_id,
                                 .number = number,
                                 .caller_name = contact_match ? contact_match->name : "",
                                 .contact_id = contact_match ? contact_match->id : "",
                                 .local_party = from,
                                 .remote_party = to,
                                 .target = uri,
                                 .branch = branch,
                                 .invite_text = text,
                                 .pending = std::move(pending),
                                 .started_at = now,
                                 .gateway = *gateway,
                                 .cseq = 1,
                                 .incoming = false};
  calls_[line].mode = LineMode::talk;
  calls_[line].state = LineState::calling;
  log_event(links_.notifier.logger, "phone",
            fmt::format("{} is calling {} on {}", action.by, number, label(line)));
  return true;
}

PhoneReply SipAgent::answer(std::size_t line) {
  ActiveCall& call = *calls_[line].call;
  const Instant now = links_.clock.now();
  const std::string local_ip = links_.local_ip(call.gateway);
  const std::string body = answer_sdp(line, local_ip);
  // The tag comes from the stored local party, so the 200 names the same dialog as the BYE that
  // send_bye later builds from it.
  const std::string tag = sip_param(call.local_party, "tag").value_or("");
  const std::string text = sip_response_text(
      call.invite ? call.invite->headers : SipHeaders{}, call.gateway,
      {.code = 200,
       .reason = "OK",
       .to_tag = tag,
       .extra_lines = {fmt::format("Contact: <sip:solvane@{}:{}>", local_ip, local_port())},
       .body = body});
  call.pending = send_pending(text, call.gateway);
  // The line goes up at once, without waiting for the gateway's ACK; until that comes, the pending
  // 200 is what gets resent.
  call_up(line, now);
  return true;
}

void SipAgent::call_up(std::size_t line, Instant now) {
  LineCall& record = calls_[line];
  // Needs a call on the line, and does not check the state it comes from.
  record.call->answered_at = now;
  record.mode = LineMode::talk;
  record.state = LineState::up;
  {
    auto slot = shared_.slots[line].lock();
    slot->active = true;
    slot->early = false;
    slot->mode = LineMode::talk;
    // Drops whatever was queued before the answer, so the conversation starts with an empty queue.
    slot->air_queue.clear();
  }
  phone_caller_board(links_.store, links_.notifier, label(line), record.mode, *record.call,
                     links_.clock.wall());
}

void SipAgent::record_mode(std::size_t line, LineMode mode) {
  calls_[line].mode = mode;
  shared_.slots[line].lock()->mode = mode;
}

PhoneReply SipAgent::set_mode(std::size_t line, LineMode mode) {
  record_mode(line, mode);
  // The flag is true for air alone, so a change to another mode also takes the strip off air.
  if (links_.set_strip_live) links_.set_strip_live(line, mode == LineMode::air);
  phone_caller_board(links_.store, links_.notifier, label(line), mode, *calls_[line].call,
                     links_.clock.wall());
  return true;
}

// ---- Ending calls --------------------------------------------------------------------------

void SipAgent::close_call(std::size_t line, std::string_view status, const std::string& notes) {
  LineCall& record = calls_[line];
  // Read before the state becomes idle below; afterwards a call that was never answered could not
  // be told from one that was up.
  const bool inviting = record.state == LineState::calling || record.state == LineState::alerting;
  // A cancelled or refused INVITE of ours still gets (and may get again) a final answer to ACK.
  if (record.call && !record.call->incoming && inviting) keep_ended_invite(*record.call);
  if (record.call) {
    // Logging needs the call's data, so it comes before the reset.
    phone_call_log(links_.store, links_.notifier, label(line), *record.call, status, notes,
                   links_.clock.now(), links_.clock.wall());
  }
  record.call.reset();
  record.state = LineState::idle;
  // The temporary lock lasts to the end of this statement and so covers the whole reset.
  phone_slot_reset(*shared_.slots[line].lock());
}

void SipAgent::drop_call(std::size_t line, const std::string& notes) {
  close_call(line, "dropped", notes);
}

void SipAgent::finish_call(std::size_t line, const std::string& reason) {
  close_call(line, "done", reason);
  // drop_call leaves the mode, the last text and the strip alone; these three steps are what
  // finish_call adds.
  calls_[line].mode = LineMode::talk;
  calls_[line].last = reason;
  if (links_.set_strip_live) links_.set_strip_live(line, false);
}

void SipAgent::send_bye(ActiveCall& call) const {
  // A new request in a dialog needs a higher CSeq: a call still at the 1 that dial gave it sends
  // its BYE with 2.
  ++call.cseq;
  const std::string local_ip = links_.local_ip(call.gateway);
  const std::string bye = sip_request_text({.method = "BYE",
                                            .uri = call.target,
                                            .branch = sip_new_branch(),
                                            .from = call.local_party,
                                            .to = call.remote_party,
                                            .call_id = call.call_id,
                                            .cseq = call.cseq},
                                           local_ip, local_port());
  // Nothing resends a BYE, so a second copy covers one lost datagram.
  send(bye, call.gateway);
  if (links_.pause) links_.pause(kByeRepeat);
  // The same text with the same branch and CSeq, so the gateway can recognise it as a repeat and
  // not as a second request.
  send(bye, call.gateway);
}

void SipAgent::end_call(std::size_t line, const std::string& reason) {
  LineCall& record = calls_[line];
  // Points into the record and dangles once finish_call or drop_call has reset the call, so each
  // branch sends its message first.
  ActiveCall* call = record.call ? &*record.call : nullptr;
  // Without a socket the call still ends here and is logged, but the gateway hears nothing.
  const bool tell = socket_ && call;
  switch (record.state) {
    case LineState::idle:
    case LineState::up:
      if (record.state == LineState::up && tell) send_bye(*call);
      finish_call(line, reason);
      return;
    case LineState::ringing:
      // Refusing needs the stored INVITE, whose headers the response answers. The reason passed in
      // is not used for a ringing line; the log says "Rejected".
      if (tell && call->invite) {
        respond(*call->invite, call->gateway,
                {.code = 486,
                 .reason = "Busy Here",
                 .to_tag = sip_param(call->local_party, "tag").value_or("")});
      }
      drop_call(line, "Rejected");
      return;
    case LineState::calling:
    case LineState::alerting: {
      if (tell) {
        const std::string local_ip = links_.local_ip(call->gateway);
        // The CANCEL carries the INVITE's own branch and CSeq number, unlike a BYE, which counts
        // up and gets a new branch.
        send(sip_short_request_text("CANCEL", call->target, call->branch, call->local_party,
                                    call->remote_party, call->call_id, call->cseq, local_ip,
                                    local_port()),
             call->gateway);
        // Set before drop_call, because close_call passes the call on to keep_ended_invite and the
        // mark has to be in it.
        call->cancel_sent = true;
      }
      // The ring time-out is told apart from a hang-up in the log and on the line.
      const bool unanswered = reason == "No answer";
      // A hang-up with the reason "Ended by" and a name is thus logged as "Cancelled" and leaves
      // the line's last text as it was.
      drop_call(line, unanswered ? reason : "Cancelled");
      if (unanswered) record.last = reason;
      return;
    }
  }
}

void SipAgent::end_every_call(const std::string& reason) {
  for (std::size_t i = 0; i < kPhoneLines; ++i) {
    // Lines without a call are skipped, since end_call would overwrite the last text of an idle
    // line with this reason.
    if (calls_[i].call) end_call(i, reason);
  }
}

}  // namespace solvane
