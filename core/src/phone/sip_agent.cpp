/*
 * Binds the phone sockets, routes each SIP message to the method that handles it, runs the calls'
 * timers and publishes the lines' status. reload settles the SIP socket first and then the lines'
 * RTP sockets and mixer inputs. dispatch ties a message to a line by its Call-ID, and housekeeping
 * must run regularly, since resends, time limits and the on-air mode depend on it. Calls and
 * registrations are the agent's own state; the audio side sees the slots, and the screens see the
 * status document.
 */
#include "phone/sip_agent.h"

#include "base/json.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr auto kNoSoundWarning = 8s;
constexpr std::uint16_t kDefaultRtpBase = 40000;
constexpr std::uint64_t kDefaultRingSeconds = 120;
/// About 31 years: a hand-edited count beyond it would overflow the clock's arithmetic.
constexpr std::uint64_t kLongestRingSeconds = 1'000'000'000;
constexpr std::size_t kLineRingSamples = 16000;

std::uint16_t port_setting(const Json& settings, std::string_view key, std::uint16_t fallback) {
  const auto value = as_uint(member(settings, key));
  return value ? static_cast<std::uint16_t>(*value % 65536) : fallback;
}

}  // namespace

SipAgent::SipAgent(PhoneShared& shared, PhoneLinks links)
    : shared_(shared), links_(std::move(links)), run_token_(phone_random_token(32)) {}

// ---- Sending -------------------------------------------------------------------------------

bool SipAgent::admitted(const SipMessage& request, const Endpoint& source) const {
  // A REGISTER from a local address passes even if its source is not allowed otherwise, so a
  // gateway that has not checked in yet can be answered.
  return phone_source_allowed(settings_, source.ip, registrations_, links_.clock.now()) ||
         (request.method == "REGISTER" && is_local_ip(source.ip));
}

// Without a socket or an address nothing is sent and nobody is told. A message that has to arrive
// goes through send_pending, so that housekeeping repeats it.
void SipAgent::send(std::string_view text, const Endpoint& to) const {
  if (socket_ && !to.ip.empty()) (void)socket_->send_to(text, to);
}

PendingMessage SipAgent::send_pending(std::string text, const Endpoint& to) const {
  // Sent before the text is moved into the record, which keeps the same bytes for every resend.
  send(text, to);
  return pending_message(std::move(text), links_.clock.now());
}

void SipAgent::respond(const SipMessage& request, const Endpoint& source,
                       const SipResponseParts& parts) const {
  send(sip_response_text(request.headers, source, parts), source);
}

std::uint16_t SipAgent::local_port() const {
  // Falls back to the default port while no socket is bound, so the result is never 0.
  const std::uint16_t port = socket_ ? socket_->local_port() : 0;
  return port == 0 ? kDefaultSipPort : port;
}

std::string SipAgent::password(std::size_t line) const {
  return links_.password ? links_.password(line) : std::string();
}

// ---- Settings and sockets ------------------------------------------------------------------

void SipAgent::bind_sip_port(std::uint16_t port) {
  // The new port is bound while the old socket is still open, so a failure leaves a way to end the
  // calls properly.
  auto bound = links_.bind_udp(port);
  if (!bound) {
    // Calls through the old socket end while the gateway can still be told.
    end_every_call("Phone lines switched off");
    // Tells the operator once per run of failures. Each reload tries again while there is no
    // socket, and only a success clears the flag.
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
  // An unchanged port keeps its socket, so saving other settings does not disturb the signalling
  // of running calls.
  if (enabled && (!socket_ || shared_.bound_port.copy() != port)) bind_sip_port(port);
  if (!enabled) {
    // Has to come before the socket is dropped, because send does nothing without one.
    end_every_call("Phone lines switched off");
    socket_.reset();
    *shared_.bound_port.lock() = 0;
  }
  set_up_lines(enabled);
}

void SipAgent::set_up_lines(bool enabled) {
  const std::uint16_t base = port_setting(settings_, "rtpBase", kDefaultRtpBase);
  // Switched off counts as no lines, which takes every slot through the release branch below.
  const std::size_t count = enabled ? phone_line_count(settings_) : 0;
  for (std::size_t i = 0; i < kPhoneLines; ++i) {
    auto slot = shared_.slots[i].lock();
    if (i >= count) {
      // A line taken away during a call keeps its socket until a later run finds the slot
      // inactive.
      if (!slot->active) {
        slot->socket.reset();
        slot->rtp_port = 0;
      }
      continue;
    }
    // Lines sit two ports apart, so base 40000 gives 40000, 40002, 40004 and 40006. By RTP
    // convention the odd port above each belongs to RTCP.
    const auto rtp_port = static_cast<std::uint16_t>(base + 2 * i);
    // A socket on the right port is left alone, so a reload does not cut the audio. If the bind
    // fails, the slot keeps its old socket and port, and the next reload tries again.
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
    // Outlives the socket: switching the lines off and on reuses the same ring, and the consumer
    // is handed over just once.
    if (!slot->ring) {
      auto [producer, consumer] = ring_buffer_new(kLineRingSamples);
      slot->ring.emplace(std::move(producer));
      if (links_.add_input) links_.add_input(i, std::move(consumer));
    }
  }
  // A second loop, so that no slot is locked while the strips are set up and every line's input
  // has been offered first.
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
  if (message.truncated) {
    // Cut on its way, so nothing in it is read; a response is dropped, an ACK never answered.
    if (message.is_request && message.method != "ACK" && admitted(message, source)) {
      respond(message, source,
              {.code = 400, .reason = "Bad Request", .to_tag = sip_response_tag()});
    }
    return DispatchOutcome::neutral;
  }
  if (!message.is_request) {
    // A response without a live call may still belong to an INVITE whose call has ended.
    matched ? invite_response(*matched, message) : ended_invite_response(message);
    return DispatchOutcome::neutral;
  }
  // Goes to the registrar before the admission check below, and is the one path here whose outcome
  // can be other than neutral.
  if (message.method == "REGISTER") return registrar(message, source);
  // A source that is not admitted gets no answer at all.
  if (!admitted(message, source)) return DispatchOutcome::neutral;
  const std::string& method = message.method;
  const auto ok = [&](std::optional<std::string_view> tag = std::nullopt) {
    respond(message, source, {.code = 200, .reason = "OK", .to_tag = tag});
  };
  if (method == "INVITE") {
    matched ? reinvite(*matched, message, source) : incoming_invite(message, source);
  } else if (method == "ACK") {
    // The ACK confirms our answer. Without this reset housekeeping would go on resending it and
    // hang up after 32 s.
    if (matched) calls_[*matched].call->pending.reset();
  } else if (method == "BYE") {
    // Answered even when no call matches, so that the other side stops repeating its BYE.
    ok();
    if (matched) {
      // The name is taken first, because finish_call ends the record it comes from.
      const std::string caller = who(*calls_[*matched].call);
      finish_call(*matched, "Caller hung up");
      toast_notify(links_.notifier, fmt::format("{} hung up ({})", caller, label(*matched)),
                   ToastKind::info);
    }
  } else if (method == "CANCEL") {
    ok();
    // Counts only while the line rings. Once the call is answered a CANCEL changes nothing, and
    // the caller ends it with a BYE.
    if (matched && calls_[*matched].state == LineState::ringing) caller_cancelled(*matched);
  } else if (method == "OPTIONS") {
    ok(sip_response_tag());
  } else if (method == "PRACK" || method == "NOTIFY" || method == "UPDATE" || method == "INFO") {
    ok();
  } else {
    const std::string tag = sip_response_tag();
    respond(message, source, {.code = 405, .reason = "Method Not Allowed", .to_tag = tag});
  }
  return DispatchOutcome::neutral;
}

// ---- Timers --------------------------------------------------------------------------------

void SipAgent::housekeeping() {
  const Instant now = links_.clock.now();
  const auto ring_limit = std::chrono::seconds(
      std::min(as_uint(member(settings_, "ringSeconds")).value_or(kDefaultRingSeconds),
               kLongestRingSeconds));
  std::erase_if(ended_invites_, [now](const EndedInvite& ended) { return ended.forget_at <= now; });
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
          pending_resent(pending, now);
        }
      } else {
        // Nobody reacted within the 32 s. An outgoing call still in calling and an answered
        // incoming call end here; in other states only the resending stops and the checks below go
        // on.
        call.pending.reset();
        if (record.state == LineState::calling) {
          drop_call(i, "Gateway did not respond");
          toast_notify(links_.notifier, "The gateway did not respond to the call", ToastKind::warn);
          // Leaves this line at once, since call refers into the record that was just dropped.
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
      // Measured from the start of the call, so calling and alerting share one limit.
      if (now - call.started_at > ring_limit) end_call(i, "No answer");
      continue;
    }
    if (record.state != LineState::up) continue;
    // The slot is looked at last and is locked only for this test, not while the operator is told.
    // A call answered 9 s ago without one packet gives a single warning.
    if (call.answered_at && now - *call.answered_at > kNoSoundWarning && !call.no_sound_told &&
        shared_.slots[i].lock()->rx_packets == 0) {
      call.no_sound_told = true;
      toast_notify(
          links_.notifier,
          fmt::format("{}: no sound is arriving from the gateway — check its audio (RTP) settings",
                      label(i)),
          ToastKind::warn);
    }
    // The mixer strip decides who is on air. Opening it moves the line to air from any mode;
    // closing it changes only a line that was on air, so a talk or hold chosen by hand stays.
    const bool live = links_.strip_live && links_.strip_live(i);
    if (live && record.mode != LineMode::air) {
      // The mode is recorded before the caller board is told, because the board is passed
      // record.mode.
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
  // The call's start is kept on the steady clock, so "since" is wall time minus the call's age: at
  // 1000000 ms, a call 5000 ms old gives 995000.
  const UnixMs wall = links_.clock.wall();
  Json lines = Json::array();
  for (std::size_t i = 0; i < phone_line_count(settings_); ++i) {
    const LineCall& record = calls_[i];
    const ActiveCall* call = record.call ? &*record.call : nullptr;
    const auto& registration = registrations_[i];
    // "connected" holds for an unexpired registration or a gateway named in the settings.
    // "registered" needs a registration record, which stays until housekeeping removes it.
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
      // The feed is locked inside the slot, following the lock order. The block ends both before
      // the status is locked further down, which must not happen with a slot held.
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
    // The screens are told only if something differs, so idle lines with still meters cause no
    // updates.
    if (*stored != status) {
      *stored = std::move(status);
      links_.notifier.changed = true;
    }
  }
  for (auto& guarded : shared_.slots) {
    auto slot = guarded.lock();
    // The meters fall by half after each publication, 0.8 to 0.4 to 0.2. Doing it last lets the
    // status show the full level first.
    slot->level_rx *= 0.5F;
    slot->level_tx *= 0.5F;
  }
}

}  // namespace solvane
