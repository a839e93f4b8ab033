#include "base/json.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "phone/sdp.h"
#include "phone/sip_agent.h"

namespace solvane {
namespace {

constexpr auto kStopResending = 3600s;
/// How long a gateway may go on repeating its final answer to an INVITE over UDP.
constexpr auto kEndedInviteKept = 32s;
constexpr std::size_t kAckBranchChars = 12;
constexpr std::size_t kCnonceChars = 12;
constexpr std::uint8_t kMaxAuthTries = 2;
constexpr std::uint8_t kOffer[] = {kPayloadPcma, kPayloadPcmu};
constexpr std::string_view kNoUsableAudio = "The gateway answered with no address to send audio to";

std::string failure_text(const SipMessage& response) {
  switch (response.code) {
    case 401:
    case 403:
    case 407:
      return "The gateway refused the call (check the line password)";
    case 404:
    case 484:
      return "Wrong number";
    case 408:
    case 480:
      return "No answer";
    case 486:
    case 600:
      return "Busy";
    case 487:
      return "Cancelled";
    case 503:
      return "No network on that SIM";
    default:
      return fmt::format("Call failed ({} {})", response.code, response.reason);
  }
}

/// The display name of a From value: what stands before "<". A value without one has none.
std::string display_name(std::string_view from) {
  const auto open = from.find('<');
  if (open == std::string_view::npos) return {};
  std::string_view name = trim(from.substr(0, open));
  while (name.starts_with('"')) name.remove_prefix(1);
  while (name.ends_with('"')) name.remove_suffix(1);
  return first_chars(without_controls(name), 60);
}

bool only_number_characters(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c == '+' || is_ascii_digit(c); });
}

struct CSeq {
  std::uint32_t number = 0;
  std::string method;
};
CSeq cseq_of(const SipMessage& message) {
  const std::string value = sip_header_or_empty(message.headers, "cseq");
  const auto blank = value.find(' ');
  CSeq cseq;
  cseq.number = parse_integer<std::uint32_t>(std::string_view(value).substr(0, blank)).value_or(0);
  if (blank != std::string::npos)
    cseq.method = ascii_upper(trim(std::string_view(value).substr(blank + 1)));
  return cseq;
}

/// A 2xx makes the dialog: its To carries the gateway's tag, its Contact is where requests in
/// the dialog go from now on.
void enter_dialog(ActiveCall& call, const SipMessage& answer) {
  call.remote_party = sip_header_or_empty(answer.headers, "to");
  if (const auto contact = sip_header(answer.headers, "contact"))
    call.target = sip_uri_of(*contact);
}

}  // namespace

// ---- Session descriptions ------------------------------------------------------------------

std::string SipAgent::offer_sdp(std::size_t line, const std::string& local_ip) const {
  const std::uint16_t rtp_port = shared_.slots[line].lock()->rtp_port;
  return sdp_build(local_ip, rtp_port, kOffer, links_.clock.wall() / 1000);
}

std::string SipAgent::answer_sdp(std::size_t line, const std::string& local_ip) const {
  std::uint16_t rtp_port = 0;
  std::uint8_t pt = 0;
  {
    const auto slot = shared_.slots[line].lock();
    rtp_port = slot->rtp_port;
    pt = slot->pt;
  }
  return sdp_build(local_ip, rtp_port, std::span(&pt, 1), links_.clock.wall() / 1000);
}

bool SipAgent::apply_sdp(std::size_t line, const SdpInfo& sdp, std::optional<std::uint8_t> payload,
                         bool hold_allowed) {
  const SdpMedia media = sdp_media(sdp);
  if (media == SdpMedia::unusable || (media == SdpMedia::held && !hold_allowed)) return false;
  auto slot = shared_.slots[line].lock();
  slot->peer = Endpoint{sdp.addr, sdp.port};
  slot->expect_ip = sdp.addr;
  if (payload) slot->pt = *payload;
  return true;
}

void SipAgent::reinvite(std::size_t line, const SipMessage& invite, const Endpoint& source) {
  ActiveCall& call = *calls_[line].call;
  const std::string tag = sip_param(call.local_party, "tag").value_or("");
  if (calls_[line].state == LineState::ringing) {
    respond(invite, source, {.code = 180, .reason = "Ringing", .to_tag = tag});
    return;
  }
  // Refused, the new offer changes nothing: the call goes on with the media it had.
  if (const auto sdp = sdp_parse(invite.body);
      sdp && !apply_sdp(line, *sdp, sdp_choose_payload(*sdp), true)) {
    respond(invite, source, {.code = 488, .reason = "Not Acceptable Here", .to_tag = tag});
    return;
  }
  const std::string local_ip = links_.local_ip(source);
  const std::string body = answer_sdp(line, local_ip);
  respond(invite, source,
          {.code = 200,
           .reason = "OK",
           .to_tag = tag,
           .extra_lines = {fmt::format("Contact: <sip:solvane@{}:{}>", local_ip, local_port())},
           .body = body});
}

void SipAgent::caller_cancelled(std::size_t line) {
  LineCall& record = calls_[line];
  ActiveCall call = std::move(*record.call);
  record.call.reset();
  if (call.invite) {
    respond(*call.invite, call.gateway,
            {.code = 487,
             .reason = "Request Terminated",
             .to_tag = sip_param(call.local_party, "tag").value_or("")});
  }
  ++record.missed;
  record.state = LineState::idle;
  record.last = "Missed call";
  phone_call_log(links_.store, links_.notifier, label(line), call, "dropped",
                 "Missed call (caller hung up before it was answered)", links_.clock.now(),
                 links_.clock.wall());
  toast_notify(links_.notifier, fmt::format("Missed call on {}: {}", label(line), who(call)),
               ToastKind::warn);
  phone_slot_reset(*shared_.slots[line].lock());
}

void SipAgent::invite_response(std::size_t line, const SipMessage& response) {
  LineCall& record = calls_[line];
  ActiveCall& call = *record.call;
  const CSeq cseq = cseq_of(response);
  if (cseq.method != "INVITE" || call.incoming) return;
  if (cseq.number != call.cseq) {
    ended_invite_response(response);
    return;
  }
  const Instant now = links_.clock.now();
  const bool up = record.state == LineState::up;
  if (response.code < 200) {
    // A late provisional answer changes nothing on a call that is up.
    if (up) return;
    if (call.pending) call.pending->resend_at = now + kStopResending;
    if (response.code == 180 || response.code == 183) record.state = LineState::alerting;
    if (response.code == 183) {
      if (const auto sdp = sdp_parse(response.body);
          sdp && apply_sdp(line, *sdp, sdp_choose_payload(*sdp), false)) {
        auto slot = shared_.slots[line].lock();
        slot->active = slot->early = true;
      }
    }
    return;
  }
  if (response.code < 300) {
    if (const auto sdp = up ? std::nullopt : sdp_parse(response.body);
        sdp && !apply_sdp(line, *sdp, sdp_choose_payload(*sdp), false)) {
      // A call that could carry no sound: it ends as an answer that came after we gave up does,
      // acknowledged and hung up once, its copies acknowledged only.
      call_failed(line, std::string(kNoUsableAudio), true);
      ended_invite_response(response);
      return;
    }
    enter_dialog(call, response);
    call.pending.reset();
    acknowledge_answer(call);
    if (up) return;
    toast_notify(links_.notifier, fmt::format("{} answered ({})", who(call), label(line)),
                 ToastKind::ok);
    call_up(line, now);
    return;
  }
  acknowledge_failure(call, response);
  // A failure on a call that is up is acknowledged and changes nothing.
  if (up) return;
  if ((response.code == 401 || response.code == 407) && call.auth_tries < kMaxAuthTries &&
      !call.cancel_sent) {
    retry_with_credentials(line, response);
    return;
  }
  invite_failed(line, response);
}

void SipAgent::ended_invite_response(const SipMessage& response) {
  if (response.code < 200) return;
  const std::string call_id = sip_header_or_empty(response.headers, "call-id");
  const CSeq cseq = cseq_of(response);
  if (cseq.method != "INVITE") return;
  const auto ended = std::ranges::find_if(ended_invites_, [&](const EndedInvite& kept) {
    return kept.call.call_id == call_id && kept.call.cseq == cseq.number;
  });
  if (ended == ended_invites_.end()) return;
  // A gateway may be slow to give its final answer, and then repeats it for as long again.
  if (!std::exchange(ended->answered, true))
    ended->forget_at = links_.clock.now() + kEndedInviteKept;
  if (response.code >= 300) {
    acknowledge_failure(ended->call, response);
    return;
  }
  // The gateway answered as our CANCEL went out, so the callee is connected to a call that has
  // already ended here: the answer is acknowledged, or the gateway keeps resending it, and the
  // dialog it made is ended at once.
  ActiveCall dialog = ended->call;
  enter_dialog(dialog, response);
  acknowledge_answer(dialog);
  if (ended->hung_up) return;
  ended->hung_up = true;
  send_bye(dialog);
}

void SipAgent::acknowledge_answer(const ActiveCall& call) const {
  send(sip_short_request_text("ACK", call.target, sip_new_branch(kAckBranchChars), call.local_party,
                              call.remote_party, call.call_id, call.cseq,
                              links_.local_ip(call.gateway), local_port()),
       call.gateway);
}

void SipAgent::acknowledge_failure(const ActiveCall& call, const SipMessage& response) const {
  send(sip_short_request_text("ACK", call.target, call.branch, call.local_party,
                              sip_header_or_empty(response.headers, "to"), call.call_id, call.cseq,
                              links_.local_ip(call.gateway), local_port()),
       call.gateway);
}

void SipAgent::keep_ended_invite(const ActiveCall& call) {
  ended_invites_.push_back({call, links_.clock.now() + kEndedInviteKept});
}

void SipAgent::retry_with_credentials(std::size_t line, const SipMessage& response) {
  ActiveCall& call = *calls_[line].call;
  keep_ended_invite(call);
  const std::string user =
      as_text(member(phone_line_settings(settings_, line), "user")).value_or("");
  const std::string credentials = sip_answer_challenge(response, user, password(line), call.target,
                                                       phone_random_token(kCnonceChars));
  ++call.auth_tries;
  ++call.cseq;
  call.branch = sip_new_branch();
  const std::string local_ip = links_.local_ip(call.gateway);
  const std::string body = offer_sdp(line, local_ip);
  const std::string contact_user =
      as_text(member(phone_line_settings(settings_, line), "user")).value_or("solvane");
  const std::string contact = fmt::format("<sip:{}@{}:{}>", contact_user, local_ip, local_port());
  call.invite_text = sip_request_text({.method = "INVITE",
                                       .uri = call.target,
                                       .branch = call.branch,
                                       .from = call.local_party,
                                       .to = call.remote_party,
                                       .call_id = call.call_id,
                                       .cseq = call.cseq,
                                       .contact = contact,
                                       .extra_lines = {credentials},
                                       .body = body},
                                      local_ip, local_port());
  call.pending = send_pending(call.invite_text, call.gateway);
}

void SipAgent::invite_failed(std::size_t line, const SipMessage& response) {
  call_failed(line, failure_text(response), response.code != 487);
}

void SipAgent::call_failed(std::size_t line, const std::string& text, bool tell) {
  LineCall& record = calls_[line];
  if (tell) {
    toast_notify(links_.notifier, fmt::format("{}: {}", who(*record.call), text), ToastKind::warn);
  }
  drop_call(line, text);
  record.last = text;
}

// ---- Incoming calls ------------------------------------------------------------------------

std::optional<std::size_t> SipAgent::line_for_invite(const SipMessage& invite,
                                                     const Endpoint& source) const {
  const std::size_t count = phone_line_count(settings_);
  const std::string r = sip_uri_user(invite.uri);
  const std::string t = sip_uri_user(sip_uri_of(sip_header_or_empty(invite.headers, "to")));
  for (std::size_t i = 0; i < count; ++i) {
    const std::string user = text_at(phone_line_settings(settings_, i), "user");
    if (!user.empty() && (user == r || user == t)) return i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (registrations_[i] && registrations_[i]->source == source) return i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string gateway = text_at(phone_line_settings(settings_, i), "gateway");
    if (gateway.empty()) continue;
    if (links_.resolve("sip:x@" + gateway) == source) return i;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (calls_[i].state == LineState::idle) return i;
  }
  return std::nullopt;
}

void SipAgent::incoming_invite(const SipMessage& invite, const Endpoint& source) {
  const auto line = line_for_invite(invite, source);
  if (!line || calls_[*line].state != LineState::idle) {
    respond(invite, source, {.code = 486, .reason = "Busy Here", .to_tag = sip_response_tag()});
    return;
  }
  // The line is idle, so its slot may take the media before the call is set up.
  const auto sdp = sdp_parse(invite.body);
  const auto payload = sdp ? sdp_choose_payload(*sdp) : std::nullopt;
  if (!payload || !apply_sdp(*line, *sdp, payload, false)) {
    respond(invite, source,
            {.code = 488, .reason = "Not Acceptable Here", .to_tag = sip_response_tag()});
    return;
  }
  const std::string from = sip_header_or_empty(invite.headers, "from");
  const std::string number = phone_clean_number(sip_uri_user(sip_uri_of(from)));
  const auto contact = phone_contact_lookup(links_.store, number);
  const std::string shown = display_name(from);
  std::string caller_name;
  if (contact && !contact->name.empty()) {
    caller_name = contact->name;
  } else if (!only_number_characters(shown)) {
    caller_name = shown;
  }
  const std::string tag = sip_dialog_tag();
  const auto contact_header = sip_header(invite.headers, "contact");
  ActiveCall call{.call_id = sip_header_or_empty(invite.headers, "call-id"),
                  .number = number,
                  .caller_name = caller_name,
                  .contact_id = contact ? contact->id : "",
                  .local_party = sip_header_or_empty(invite.headers, "to") + ";tag=" + tag,
                  .remote_party = from,
                  .target = sip_uri_of(contact_header.value_or(from)),
                  .invite = invite,
                  .started_at = links_.clock.now(),
                  .gateway = source,
                  .cseq = 1,
                  .incoming = true};
  {
    auto slot = shared_.slots[*line].lock();
    slot->active = slot->early = false;
  }
  respond(invite, source, {.code = 100, .reason = "Trying"});
  respond(invite, source, {.code = 180, .reason = "Ringing", .to_tag = tag});
  calls_[*line].mode = LineMode::talk;
  calls_[*line].state = LineState::ringing;
  emit_event(
      links_.notifier.bus, "phoneRing",
      {{"line", *line}, {"lineName", label(*line)}, {"number", number}, {"name", caller_name}});
  log_event(links_.notifier.logger, "phone",
            fmt::format("Incoming call on {} from {}", label(*line),
                        number.empty() ? "a hidden number" : number));
  calls_[*line].call = std::move(call);
}

}  // namespace solvane
