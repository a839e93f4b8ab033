#include "phone/sip_agent.h"

#include "base/json.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "phone/sdp.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr auto kFirstResend = 500ms;
constexpr auto kLongestResend = 4s;
constexpr auto kGiveUp = 32s;
constexpr auto kStopResending = 3600s;
constexpr auto kRegistrationGrace = 30s;
constexpr auto kNoSoundWarning = 8s;
constexpr auto kByeRepeat = 30ms;
constexpr std::uint64_t kMaxRegistration = 7200;
constexpr std::uint64_t kDefaultRegistration = 3600;
constexpr std::uint16_t kDefaultSipPort = 5060;
constexpr std::uint16_t kDefaultRtpBase = 40000;
constexpr std::int64_t kDefaultRingSeconds = 120;
constexpr std::size_t kLineRingSamples = 16000;
constexpr std::size_t kTagChars = 10;
constexpr std::size_t kResponseTagChars = 8;
constexpr std::size_t kAckBranchChars = 12;
constexpr std::size_t kCallIdChars = 20;
constexpr std::size_t kCnonceChars = 12;
constexpr std::uint8_t kMaxAuthTries = 2;
constexpr std::uint8_t kOffer[] = {kPayloadPcma, kPayloadPcmu};

constexpr std::string_view kLinesOff =
    "Phone lines are off or the phone port is busy (Settings › Phone lines)";
constexpr std::string_view kNotConnected =
    "The gateway for this line is not connected. Check that it is switched on and logged in to "
    "Solvane (Settings › Phone lines).";

PendingMessage pending_now(std::string text, Instant now) {
  return {std::move(text), now + kFirstResend, kFirstResend, now + kGiveUp};
}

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

std::uint16_t port_setting(const Json& settings, std::string_view key, std::uint16_t fallback) {
  const auto value = as_uint(member(settings, key));
  return value ? static_cast<std::uint16_t>(*value % 65536) : fallback;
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
    cseq.method = to_upper(trim(std::string_view(value).substr(blank + 1)));
  return cseq;
}

}  // namespace

SipAgent::SipAgent(PhoneShared& shared, PhoneLinks links)
    : shared_(shared), links_(std::move(links)), run_token_(phone_random_token(32)) {}

// ---- Sending -------------------------------------------------------------------------------

void SipAgent::send(std::string_view text, const Endpoint& to) const {
  if (socket_ && !to.ip.empty()) (void)socket_->send_to(text, to);
}

void SipAgent::respond(const SipMessage& request, const Endpoint& source,
                       const SipResponseParts& parts) const {
  send(sip_response_text(request.headers, source, parts), source);
}

std::uint16_t SipAgent::local_port() const {
  const std::uint16_t port = socket_ ? socket_->local_port() : 0;
  return port == 0 ? kDefaultSipPort : port;
}

std::string SipAgent::password(std::size_t line) const {
  return links_.password ? links_.password(line) : std::string();
}

// ---- Settings and sockets ------------------------------------------------------------------

void SipAgent::bind_sip_port(std::uint16_t port) {
  auto bound = links_.bind_udp(port);
  if (!bound) {
    // Calls through the old socket end while the gateway can still be told.
    end_every_call("Phone lines switched off");
    if (!last_bind_failed_) {
      log_event(links_.notifier.logger, "phone",
                fmt::format("Phone port {} is busy ({}). Another phone program may be running.",
                            port, bound.error()),
                LogLevel::error);
      toast_notify(links_.notifier, fmt::format("Phone lines: port {} is busy", port),
                   ToastKind::error);
    }
    socket_.reset();
    *shared_.bound_port.lock() = 0;
    last_bind_failed_ = true;
    return;
  }
  *shared_.bound_port.lock() = port;
  log_event(links_.notifier.logger, "phone", fmt::format("Phone system listening on UDP {}", port));
  socket_ = std::move(*bound);
  last_bind_failed_ = false;
}

void SipAgent::reload(Json settings) {
  settings_ = std::move(settings);
  const bool enabled = member(settings_, "enabled") == true;
  const std::uint16_t port = port_setting(settings_, "port", kDefaultSipPort);
  if (enabled && (!socket_ || shared_.bound_port.copy() != port)) bind_sip_port(port);
  if (!enabled) {
    end_every_call("Phone lines switched off");
    socket_.reset();
    *shared_.bound_port.lock() = 0;
  }
  set_up_lines(enabled);
}

void SipAgent::set_up_lines(bool enabled) {
  const std::uint16_t base = port_setting(settings_, "rtpBase", kDefaultRtpBase);
  const std::size_t count = enabled ? phone_line_count(settings_) : 0;
  for (std::size_t i = 0; i < kPhoneLines; ++i) {
    auto slot = shared_.slots[i].lock();
    if (i >= count) {
      if (!slot->active) {
        slot->socket.reset();
        slot->rtp_port = 0;
      }
      continue;
    }
    const auto rtp_port = static_cast<std::uint16_t>(base + 2 * i);
    if (!slot->socket || slot->rtp_port != rtp_port) {
      if (auto bound = links_.bind_udp(rtp_port)) {
        slot->socket = std::move(*bound);
        slot->rtp_port = rtp_port;
      } else {
        log_event(links_.notifier.logger, "phone",
                  fmt::format("Line {} audio port {} busy: {}", i + 1, rtp_port, bound.error()),
                  LogLevel::error);
      }
    }
    if (!slot->ring) {
      auto [producer, consumer] = ring_buffer_new(kLineRingSamples);
      slot->ring.emplace(std::move(producer));
      if (links_.add_input) links_.add_input(i, std::move(consumer));
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (links_.ensure_strip) links_.ensure_strip(i, label(i));
  }
}

// ---- Dispatch ------------------------------------------------------------------------------

DispatchOutcome SipAgent::dispatch(const SipMessage& message, const Endpoint& source) {
  const std::string call_id = sip_header_or_empty(message.headers, "call-id");
  std::optional<std::size_t> matched;
  for (std::size_t i = 0; i < kPhoneLines; ++i) {
    if (calls_[i].call && calls_[i].call->call_id == call_id) {
      matched = i;
      break;
    }
  }
  if (!message.is_request) {
    if (matched) invite_response(*matched, message);
    return DispatchOutcome::neutral;
  }
  if (message.method == "REGISTER") return registrar(message, source);
  if (!phone_source_allowed(settings_, source.ip, registrations_, links_.clock.now())) {
    return DispatchOutcome::neutral;
  }
  const std::string& method = message.method;
  const auto ok = [&](std::optional<std::string_view> tag = std::nullopt) {
    respond(message, source, {.code = 200, .reason = "OK", .to_tag = tag});
  };
  if (method == "INVITE") {
    matched ? reinvite(*matched, message, source) : incoming_invite(message, source);
  } else if (method == "ACK") {
    if (matched) calls_[*matched].call->pending.reset();
  } else if (method == "BYE") {
    ok();
    if (matched) {
      const std::string caller = who(*calls_[*matched].call);
      finish_call(*matched, "Caller hung up");
      toast_notify(links_.notifier, fmt::format("{} hung up ({})", caller, label(*matched)),
                   ToastKind::info);
    }
  } else if (method == "CANCEL") {
    ok();
    if (matched && calls_[*matched].state == LineState::ringing) caller_cancelled(*matched);
  } else if (method == "OPTIONS") {
    ok(phone_random_token(kResponseTagChars));
  } else if (method == "PRACK" || method == "NOTIFY" || method == "UPDATE" || method == "INFO") {
    ok();
  } else {
    const std::string tag = phone_random_token(kResponseTagChars);
    respond(message, source, {.code = 405, .reason = "Method Not Allowed", .to_tag = tag});
  }
  return DispatchOutcome::neutral;
}

DispatchOutcome SipAgent::registrar(const SipMessage& message, const Endpoint& source) {
  const Instant now = links_.clock.now();
  if (!phone_source_allowed(settings_, source.ip, registrations_, now) && !is_local_ip(source.ip)) {
    return DispatchOutcome::neutral;
  }
  const std::string user = sip_uri_user(sip_uri_of(sip_header_or_empty(message.headers, "to")));
  std::optional<std::size_t> line;
  for (std::size_t i = 0; i < phone_line_count(settings_); ++i) {
    const std::string configured = text_at(phone_line_settings(settings_, i), "user");
    if (!configured.empty() && configured == user) {
      line = i;
      break;
    }
  }
  const std::string tag = phone_random_token(kResponseTagChars);
  if (!line) {
    respond(message, source, {.code = 404, .reason = "Not Found", .to_tag = tag});
    return DispatchOutcome::bad;
  }
  const std::int64_t seconds = links_.clock.wall() / 1000;
  const DigestOutcome outcome =
      sip_check_digest(message.headers, user, password(*line), run_token_, seconds);
  switch (outcome) {
    case DigestOutcome::challenge:
    case DigestOutcome::challenge_stale: {
      const bool stale = outcome == DigestOutcome::challenge_stale;
      respond(message, source,
              {.code = 401,
               .reason = "Unauthorized",
               .to_tag = tag,
               .extra_lines = {sip_digest_challenge(run_token_, stale, seconds)}});
      return DispatchOutcome::neutral;
    }
    case DigestOutcome::wrong_password:
      log_event(links_.notifier.logger, "phone",
                fmt::format("Wrong password from {} for {}", source.ip, label(*line)),
                LogLevel::warn);
      respond(message, source, {.code = 403, .reason = "Forbidden", .to_tag = tag});
      return DispatchOutcome::bad;
    case DigestOutcome::accepted:
      break;
  }
  const std::uint64_t granted =
      std::min(sip_expires_of(message.headers).value_or(kDefaultRegistration), kMaxRegistration);
  auto& registration = registrations_[*line];
  if (granted > 0) {
    if (!registration) {
      log_event(links_.notifier.logger, "phone",
                fmt::format("{} connected (gateway {})", label(*line), source.ip));
    }
    registration = Registration{source, now + std::chrono::seconds(granted) + kRegistrationGrace};
  } else {
    registration.reset();
  }
  std::vector<std::string> lines;
  if (const auto contact = sip_header(message.headers, "contact")) {
    lines.push_back(sip_contact_expires(*contact, granted));
  }
  lines.push_back(fmt::format("Expires: {}", granted));
  lines.push_back(fmt::format("Date: {}", sip_date(seconds)));
  respond(message, source, {.code = 200, .reason = "OK", .to_tag = tag, .extra_lines = lines});
  return DispatchOutcome::good;
}

void SipAgent::apply_sdp(std::size_t line, const SdpInfo& sdp,
                         std::optional<std::uint8_t> payload) {
  auto slot = shared_.slots[line].lock();
  slot->peer = Endpoint{sdp.addr, sdp.port};
  slot->expect_ip = sdp.addr;
  if (payload) slot->pt = *payload;
}

void SipAgent::reinvite(std::size_t line, const SipMessage& invite, const Endpoint& source) {
  ActiveCall& call = *calls_[line].call;
  const std::string tag = sip_param(call.local_party, "tag").value_or("");
  if (calls_[line].state == LineState::ringing) {
    respond(invite, source, {.code = 180, .reason = "Ringing", .to_tag = tag});
    return;
  }
  if (const auto sdp = sdp_parse(invite.body)) apply_sdp(line, *sdp, sdp_choose_payload(*sdp));
  std::uint16_t rtp_port = 0;
  std::uint8_t pt = 0;
  {
    const auto slot = shared_.slots[line].lock();
    rtp_port = slot->rtp_port;
    pt = slot->pt;
  }
  const std::string local_ip = links_.local_ip(source);
  const std::string body =
      sdp_build(local_ip, rtp_port, std::span(&pt, 1), links_.clock.wall() / 1000);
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
  if (cseq.method != "INVITE" || call.incoming || cseq.number != call.cseq) return;
  const Instant now = links_.clock.now();
  const bool up = record.state == LineState::up;
  const std::string local_ip = links_.local_ip(call.gateway);
  if (response.code < 200) {
    // A late provisional answer changes nothing on a call that is up.
    if (up) return;
    if (call.pending) call.pending->resend_at = now + kStopResending;
    if (response.code == 180 || response.code == 183) record.state = LineState::alerting;
    if (response.code == 183) {
      if (const auto sdp = sdp_parse(response.body)) {
        apply_sdp(line, *sdp, sdp_choose_payload(*sdp));
        auto slot = shared_.slots[line].lock();
        slot->active = slot->early = true;
      }
    }
    return;
  }
  const std::string to = sip_header_or_empty(response.headers, "to");
  if (response.code < 300) {
    call.remote_party = to;
    if (const auto contact = sip_header(response.headers, "contact"))
      call.target = sip_uri_of(*contact);
    call.pending.reset();
    send(sip_short_request_text("ACK", call.target, sip_new_branch(kAckBranchChars),
                                call.local_party, call.remote_party, call.call_id, call.cseq,
                                local_ip, local_port()),
         call.gateway);
    if (up) return;
    if (const auto sdp = sdp_parse(response.body)) apply_sdp(line, *sdp, sdp_choose_payload(*sdp));
    call.answered_at = now;
    record.state = LineState::up;
    record.mode = LineMode::talk;
    {
      auto slot = shared_.slots[line].lock();
      slot->active = true;
      slot->early = false;
      slot->mode = LineMode::talk;
      slot->air_queue.clear();
    }
    toast_notify(links_.notifier, fmt::format("{} answered ({})", who(call), label(line)),
                 ToastKind::ok);
    phone_caller_board(links_.store, links_.notifier, label(line), record.mode, call,
                       links_.clock.wall());
    return;
  }
  send(sip_short_request_text("ACK", call.target, call.branch, call.local_party, to, call.call_id,
                              call.cseq, local_ip, local_port()),
       call.gateway);
  // A failure on a call that is up is acknowledged and changes nothing.
  if (up) return;
  if ((response.code == 401 || response.code == 407) && call.auth_tries < kMaxAuthTries &&
      !call.cancel_sent) {
    retry_with_credentials(line, response);
    return;
  }
  invite_failed(line, response);
}

void SipAgent::retry_with_credentials(std::size_t line, const SipMessage& response) {
  ActiveCall& call = *calls_[line].call;
  const std::string user =
      as_text(member(phone_line_settings(settings_, line), "user")).value_or("");
  const std::string credentials = sip_answer_challenge(response, user, password(line), call.target,
                                                       phone_random_token(kCnonceChars));
  ++call.auth_tries;
  ++call.cseq;
  call.branch = sip_new_branch();
  const std::uint16_t rtp_port = shared_.slots[line].lock()->rtp_port;
  const std::string local_ip = links_.local_ip(call.gateway);
  const std::string body = sdp_build(local_ip, rtp_port, kOffer, links_.clock.wall() / 1000);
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
  send(call.invite_text, call.gateway);
  call.pending = pending_now(call.invite_text, links_.clock.now());
}

void SipAgent::invite_failed(std::size_t line, const SipMessage& response) {
  LineCall& record = calls_[line];
  const std::string text = failure_text(response);
  if (response.code != 487) {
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
    respond(invite, source,
            {.code = 486, .reason = "Busy Here", .to_tag = phone_random_token(kResponseTagChars)});
    return;
  }
  const auto sdp = sdp_parse(invite.body);
  const auto payload = sdp ? sdp_choose_payload(*sdp) : std::nullopt;
  if (!payload) {
    respond(invite, source,
            {.code = 488,
             .reason = "Not Acceptable Here",
             .to_tag = phone_random_token(kResponseTagChars)});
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
  const std::string tag = phone_random_token(kTagChars);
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
    slot->peer = Endpoint{sdp->addr, sdp->port};
    slot->expect_ip = sdp->addr;
    slot->pt = *payload;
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

// ---- Ending calls --------------------------------------------------------------------------

void SipAgent::drop_call(std::size_t line, const std::string& notes) {
  LineCall& record = calls_[line];
  if (record.call) {
    phone_call_log(links_.store, links_.notifier, label(line), *record.call, "dropped", notes,
                   links_.clock.now(), links_.clock.wall());
  }
  record.call.reset();
  record.state = LineState::idle;
  phone_slot_reset(*shared_.slots[line].lock());
}

void SipAgent::finish_call(std::size_t line, const std::string& reason) {
  LineCall& record = calls_[line];
  if (record.call) {
    phone_call_log(links_.store, links_.notifier, label(line), *record.call, "done", reason,
                   links_.clock.now(), links_.clock.wall());
    record.call.reset();
  }
  record.mode = LineMode::talk;
  record.state = LineState::idle;
  record.last = reason;
  phone_slot_reset(*shared_.slots[line].lock());
  if (links_.set_strip_live) links_.set_strip_live(line, false);
}

void SipAgent::end_call(std::size_t line, const std::string& reason) {
  LineCall& record = calls_[line];
  ActiveCall* call = record.call ? &*record.call : nullptr;
  const bool tell = socket_ && call;
  switch (record.state) {
    case LineState::idle:
    case LineState::up:
      if (record.state == LineState::up && tell) {
        ++call->cseq;
        const std::string local_ip = links_.local_ip(call->gateway);
        const std::string bye = sip_request_text({.method = "BYE",
                                                  .uri = call->target,
                                                  .branch = sip_new_branch(),
                                                  .from = call->local_party,
                                                  .to = call->remote_party,
                                                  .call_id = call->call_id,
                                                  .cseq = call->cseq},
                                                 local_ip, local_port());
        send(bye, call->gateway);
        if (links_.pause) links_.pause(kByeRepeat);
        send(bye, call->gateway);
      }
      finish_call(line, reason);
      return;
    case LineState::ringing:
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
        send(sip_short_request_text("CANCEL", call->target, call->branch, call->local_party,
                                    call->remote_party, call->call_id, call->cseq, local_ip,
                                    local_port()),
             call->gateway);
        call->cancel_sent = true;
      }
      // The ring time-out is told apart from a hang-up in the log and on the line.
      const bool unanswered = reason == "No answer";
      drop_call(line, unanswered ? reason : "Cancelled");
      if (unanswered) record.last = reason;
      return;
    }
  }
}

void SipAgent::end_every_call(const std::string& reason) {
  for (std::size_t i = 0; i < kPhoneLines; ++i) {
    if (calls_[i].call) end_call(i, reason);
  }
}

// ---- Commands ------------------------------------------------------------------------------

PhoneReply SipAgent::act(const PhoneAction& action) {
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
    if (record.state != LineState::ringing) return fail("This line is not ringing");
    return answer(line);
  }
  if (act == "hangup" || act == "reject") {
    if (!record.call) return fail("No call on this line");
    end_call(line, fmt::format("Ended by {}", action.by));
    return true;
  }
  if (const auto mode = line_mode_from(act)) {
    if (record.state != LineState::up) return fail("Answer the call first");
    return set_mode(line, *mode);
  }
  return fail("Unknown phone action");
}

PhoneReply SipAgent::dial(std::size_t line, const PhoneAction& action) {
  const Instant now = links_.clock.now();
  const std::string number = phone_clean_number(action.number);
  if (number.size() < 3) return fail("Type a phone number");
  const Json& line_settings = phone_line_settings(settings_, line);
  const std::string user = as_text(member(line_settings, "user")).value_or("solvane");
  std::optional<Endpoint> gateway;
  if (registrations_[line] && registrations_[line]->expires_at > now) {
    gateway = registrations_[line]->source;
  } else if (const std::string fixed = text_at(line_settings, "gateway"); !fixed.empty()) {
    gateway = links_.resolve("sip:x@" + fixed);
  }
  if (!gateway) return fail("{}", kNotConnected);
  const std::string uri =
      fmt::format("sip:{}{}@{}", text_at(line_settings, "prefix"), number, endpoint_text(*gateway));
  const std::string local_ip = links_.local_ip(*gateway);
  const std::string tag = phone_random_token(kTagChars);
  const std::string from = fmt::format("<sip:{}@{}>;tag={}", user, local_ip, tag);
  const std::string to = fmt::format("<{}>", uri);
  const std::string call_id = fmt::format("{}@{}", phone_random_token(kCallIdChars), local_ip);
  const std::string branch = sip_new_branch();
  std::uint16_t rtp_port = 0;
  {
    auto slot = shared_.slots[line].lock();
    slot->peer.reset();
    slot->expect_ip = gateway->ip;
    slot->active = slot->early = false;
    slot->mode = LineMode::talk;
    slot->air_queue.clear();
    slot->pt = kPayloadPcma;
    rtp_port = slot->rtp_port;
  }
  const std::string body = sdp_build(local_ip, rtp_port, kOffer, links_.clock.wall() / 1000);
  const std::string contact = fmt::format("<sip:{}@{}:{}>", user, local_ip, local_port());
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
  send(text, *gateway);
  const auto contact_match = phone_contact_lookup(links_.store, number);
  calls_[line].call = ActiveCall{.call_id = call_id,
                                 .number = number,
                                 .caller_name = contact_match ? contact_match->name : "",
                                 .contact_id = contact_match ? contact_match->id : "",
                                 .local_party = from,
                                 .remote_party = to,
                                 .target = uri,
                                 .branch = branch,
                                 .invite_text = text,
                                 .pending = pending_now(text, now),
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
  LineCall& record = calls_[line];
  ActiveCall& call = *record.call;
  const Instant now = links_.clock.now();
  std::uint16_t rtp_port = 0;
  std::uint8_t pt = 0;
  {
    const auto slot = shared_.slots[line].lock();
    rtp_port = slot->rtp_port;
    pt = slot->pt;
  }
  const std::string local_ip = links_.local_ip(call.gateway);
  const std::string body =
      sdp_build(local_ip, rtp_port, std::span(&pt, 1), links_.clock.wall() / 1000);
  const std::string tag = sip_param(call.local_party, "tag").value_or("");
  const std::string text = sip_response_text(
      call.invite ? call.invite->headers : SipHeaders{}, call.gateway,
      {.code = 200,
       .reason = "OK",
       .to_tag = tag,
       .extra_lines = {fmt::format("Contact: <sip:solvane@{}:{}>", local_ip, local_port())},
       .body = body});
  send(text, call.gateway);
  call.pending = pending_now(text, now);
  call.answered_at = now;
  record.mode = LineMode::talk;
  record.state = LineState::up;
  {
    auto slot = shared_.slots[line].lock();
    slot->active = true;
    slot->early = false;
    slot->mode = LineMode::talk;
    slot->air_queue.clear();
  }
  phone_caller_board(links_.store, links_.notifier, label(line), record.mode, call,
                     links_.clock.wall());
  return true;
}

void SipAgent::record_mode(std::size_t line, LineMode mode) {
  calls_[line].mode = mode;
  shared_.slots[line].lock()->mode = mode;
}

PhoneReply SipAgent::set_mode(std::size_t line, LineMode mode) {
  record_mode(line, mode);
  if (links_.set_strip_live) links_.set_strip_live(line, mode == LineMode::air);
  phone_caller_board(links_.store, links_.notifier, label(line), mode, *calls_[line].call,
                     links_.clock.wall());
  return true;
}

// ---- Timers --------------------------------------------------------------------------------

void SipAgent::housekeeping() {
  const Instant now = links_.clock.now();
  const auto ring_limit =
      std::chrono::seconds(as_uint(member(settings_, "ringSeconds")).value_or(kDefaultRingSeconds));
  for (std::size_t i = 0; i < phone_line_count(settings_); ++i) {
    LineCall& record = calls_[i];
    if (registrations_[i] && registrations_[i]->expires_at < now) {
      registrations_[i].reset();
      log_event(links_.notifier.logger, "phone",
                fmt::format("{}: the gateway stopped checking in", label(i)), LogLevel::warn);
    }
    if (!record.call) continue;
    ActiveCall& call = *record.call;
    if (call.pending) {
      PendingMessage& pending = *call.pending;
      if (now < pending.give_up_at) {
        if (now >= pending.resend_at) {
          send(pending.text, call.gateway);
          pending.resend_every = std::min<Duration>(pending.resend_every * 2, kLongestResend);
          pending.resend_at = now + pending.resend_every;
        }
      } else {
        call.pending.reset();
        if (record.state == LineState::calling) {
          drop_call(i, "Gateway did not respond");
          toast_notify(links_.notifier, "The gateway did not respond to the call", ToastKind::warn);
          continue;
        }
        if (record.state == LineState::up && call.incoming) {
          toast_notify(links_.notifier,
                       "The gateway never confirmed the answered call — hanging up",
                       ToastKind::warn);
          finish_call(i, "No confirmation from the gateway");
          continue;
        }
      }
    }
    if (record.state == LineState::calling || record.state == LineState::alerting) {
      if (now - call.started_at > ring_limit) end_call(i, "No answer");
      continue;
    }
    if (record.state != LineState::up) continue;
    if (call.answered_at && now - *call.answered_at > kNoSoundWarning && !call.cancel_sent &&
        shared_.slots[i].lock()->rx_packets == 0) {
      call.cancel_sent = true;
      toast_notify(
          links_.notifier,
          fmt::format("{}: no sound is arriving from the gateway — check its audio (RTP) settings",
                      label(i)),
          ToastKind::warn);
    }
    const bool live = links_.strip_live && links_.strip_live(i);
    if (live && record.mode != LineMode::air) {
      record_mode(i, LineMode::air);
      phone_caller_board(links_.store, links_.notifier, label(i), record.mode, call,
                         links_.clock.wall());
    } else if (!live && record.mode == LineMode::air) {
      record_mode(i,
                  text_at(settings_, "waitingHears") == "hold" ? LineMode::hold : LineMode::ready);
      phone_caller_board(links_.store, links_.notifier, label(i), record.mode, call,
                         links_.clock.wall());
    }
  }
}

// ---- Status --------------------------------------------------------------------------------

void SipAgent::publish_status() {
  const Instant now = links_.clock.now();
  const UnixMs wall = links_.clock.wall();
  Json lines = Json::array();
  for (std::size_t i = 0; i < phone_line_count(settings_); ++i) {
    const LineCall& record = calls_[i];
    const ActiveCall* call = record.call ? &*record.call : nullptr;
    const auto& registration = registrations_[i];
    Json line{{"line", i},
              {"name", label(i)},
              {"input", fmt::format("line:{}", i + 1)},
              {"state", line_state_name(record.state)},
              {"mode", line_mode_name(record.mode)},
              {"dir", call ? Json(call->incoming ? "in" : "out") : Json()},
              {"number", call ? Json(call->number) : Json()},
              {"callerName", call ? Json(call->caller_name) : Json()},
              {"contactId", call ? Json(call->contact_id) : Json()},
              {"since", call ? Json(wall - std::chrono::duration_cast<std::chrono::milliseconds>(
                                               now - call->started_at)
                                               .count())
                             : Json()},
              {"answeredAgo",
               call && call->answered_at
                   ? Json(std::chrono::duration_cast<std::chrono::seconds>(now - *call->answered_at)
                              .count())
                   : Json()},
              {"connected", (registration && registration->expires_at > now) ||
                                !text_at(phone_line_settings(settings_, i), "gateway").empty()},
              {"registered", registration.has_value()},
              {"gatewayIp", registration ? Json(registration->source.ip) : Json()},
              {"missed", record.missed},
              {"last", record.last}};
    {
      const auto slot = shared_.slots[i].lock();
      line["rx"] = slot->level_rx;
      line["tx"] = slot->level_tx;
      line["audio"] = slot->last_rtp && now - *slot->last_rtp < 2s;
      line["pickedUp"] = !shared_.feeds[i].lock()->subscribers.empty();
    }
    lines.push_back(std::move(line));
  }
  Json status{{"enabled", member(settings_, "enabled")},
              {"port", shared_.bound_port.copy()},
              {"lines", std::move(lines)}};
  {
    auto stored = shared_.status.lock();
    if (*stored != status) {
      *stored = std::move(status);
      links_.notifier.changed = true;
    }
  }
  for (auto& guarded : shared_.slots) {
    auto slot = guarded.lock();
    slot->level_rx *= 0.5F;
    slot->level_tx *= 0.5F;
  }
}

}  // namespace solvane
