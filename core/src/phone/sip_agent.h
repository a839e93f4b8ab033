#pragma once

// The phone system's decisions: the registrar, the dialogs of the four lines, the commands of the
// screens and the timers. All of it runs on one thread, which owns the `SipAgent`; it reads the
// time from its clock and reaches sockets only through `UdpSocket`, so a test drives it with
// messages and a clock alone.
//
// One class in four files: sip_agent.cpp (sockets, dispatch, timers, status), sip_registrar.cpp,
// sip_dialogs.cpp (answers to the studio's INVITEs, calls from a gateway) and sip_calls.cpp (the
// screens' commands, the ends of calls).

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "logger/notifier.h"
#include "phone/phone_state.h"
#include "phone/sdp.h"

namespace solvane {

struct Store;

/// What a message means for the wrong-password block.
enum class DispatchOutcome { neutral, good, bad };

/// What the agent asks of the rest of the studio.
struct PhoneLinks {
  Store& store;
  Notifier notifier;
  const Clock& clock;
  /// The vault's "phone:<n>", empty when none is stored.
  std::function<std::string(std::size_t line)> password;
  /// The live flag of the strip on "line:<n>"; false without one.
  std::function<bool(std::size_t line)> strip_live;
  /// Makes that flag equal to `live`, without storing the strips.
  std::function<void(std::size_t line, bool live)> set_strip_live;
  /// Makes sure that a strip with the role "phone" and this name is on "line:<n>".
  std::function<void(std::size_t line, const std::string& name)> ensure_strip;
  /// Attaches the line's mixer input to the engine.
  std::function<void(std::size_t line, RingConsumer consumer)> add_input;
  std::function<Result<std::shared_ptr<UdpSocket>>(std::uint16_t port)> bind_udp;
  /// This computer's address towards a peer, and a gateway's address from its text.
  std::function<std::string(const Endpoint& peer)> local_ip = sip_local_ip;
  std::function<std::optional<Endpoint>(std::string_view text)> resolve = sip_gateway_addr;
  /// Waits between the two sends of a BYE.
  std::function<void(Duration)> pause;
};

class SipAgent {
 public:
  SipAgent(PhoneShared& shared, PhoneLinks links);

  /// Takes new settings: binds or closes the SIP socket and the lines' RTP sockets, and puts each
  /// line's mixer input and strip in place.
  void reload(Json settings);
  DispatchOutcome dispatch(const SipMessage& message, const Endpoint& source);
  PhoneReply act(const PhoneAction& action);
  /// The timers; every 250 ms.
  void housekeeping();
  /// Rebuilds the status document and decays the level meters.
  void publish_status();

  UdpSocket* sip_socket() const { return socket_.get(); }
  const Json& settings() const { return settings_; }
  const std::array<LineCall, kPhoneLines>& calls() const { return calls_; }
  const LineRegistrations& registrations() const { return registrations_; }
  const std::string& run_token() const { return run_token_; }

 private:
  // Signalling (sip_agent.cpp)
  /// Whether requests from there are read at all. Any source on the local network may register;
  /// its calls count once it has.
  bool admitted(const SipMessage& request, const Endpoint& source) const;
  void send(std::string_view text, const Endpoint& to) const;
  /// Sends a message that goes again until the gateway reacts. Its resends count from the moment
  /// it left, read after the send: a time read before the message was built, or before a lookup,
  /// would make the first resend follow at once.
  PendingMessage send_pending(std::string text, const Endpoint& to) const;
  void respond(const SipMessage& request, const Endpoint& source,
               const SipResponseParts& parts) const;
  std::uint16_t local_port() const;
  std::string password(std::size_t line) const;
  void bind_sip_port(std::uint16_t port);
  void set_up_lines(bool enabled);

  // Registrations (sip_registrar.cpp)
  DispatchOutcome registrar(const SipMessage& message, const Endpoint& source);

  // Dialogs: answers to the studio's INVITEs and calls from a gateway (sip_dialogs.cpp)
  void invite_response(std::size_t line, const SipMessage& response);
  /// A final answer to an INVITE of ours that no call waits for any more: a failure is
  /// acknowledged; a 2xx is acknowledged and its dialog ended with a BYE.
  void ended_invite_response(const SipMessage& response);
  /// The ACK of a 2xx: a transaction of its own, sent in the dialog that the answer made.
  void acknowledge_answer(const ActiveCall& call) const;
  /// The ACK of a final failure: it belongs to the INVITE's own transaction.
  void acknowledge_failure(const ActiveCall& call, const SipMessage& response) const;
  /// Keeps an INVITE of ours whose transaction ends without a 2xx, for its copies of the answer.
  void keep_ended_invite(const ActiveCall& call);
  void invite_failed(std::size_t line, const SipMessage& response);
  /// Ends our INVITE's call with the text in the log and on the line, and as a toast if `tell`.
  void call_failed(std::size_t line, const std::string& text, bool tell);
  void retry_with_credentials(std::size_t line, const SipMessage& response);
  void reinvite(std::size_t line, const SipMessage& invite, const Endpoint& source);
  void caller_cancelled(std::size_t line);
  void incoming_invite(const SipMessage& invite, const Endpoint& source);
  std::optional<std::size_t> line_for_invite(const SipMessage& invite,
                                             const Endpoint& source) const;
  /// The one way a peer's media reaches the line's slot. Media that lets audio go nowhere is not
  /// taken (false), except a hold when `hold_allowed`: a new offer inside a call.
  bool apply_sdp(std::size_t line, const SdpInfo& sdp, std::optional<std::uint8_t> payload,
                 bool hold_allowed);
  /// The studio's offer from the line's RTP port, both payload types.
  std::string offer_sdp(std::size_t line, const std::string& local_ip) const;
  /// The studio's answer from the line's RTP port, with the payload type already chosen.
  std::string answer_sdp(std::size_t line, const std::string& local_ip) const;

  // Calls: the screens' commands and the ends of calls (sip_calls.cpp)
  PhoneReply dial(std::size_t line, const PhoneAction& action);
  PhoneReply answer(std::size_t line);
  /// The call is answered, at either end: the line talks, its audio flows, the card follows.
  void call_up(std::size_t line, Instant now);
  /// A mode command: the mode, the strip's live flag and the caller's card follow.
  PhoneReply set_mode(std::size_t line, LineMode mode);
  /// Writes the mode into the line's call and its slot, nothing else.
  void record_mode(std::size_t line, LineMode mode);
  /// Ends the dialog of a call with a BYE of the next CSeq.
  void send_bye(ActiveCall& call) const;
  /// Ends the call as the user or a timer asks, telling the gateway as its state requires.
  void end_call(std::size_t line, const std::string& reason);
  /// Logs the call as done; the line is free and off air.
  void finish_call(std::size_t line, const std::string& reason);
  /// Logs a call that never came up, or failed, as dropped; the line is free.
  void drop_call(std::size_t line, const std::string& notes);
  /// What both of those share: the log entry, the free line, the slot's reset.
  void close_call(std::size_t line, std::string_view status, const std::string& notes);
  void end_every_call(const std::string& reason);

  std::string label(std::size_t line) const { return phone_line_label(settings_, line); }
  std::string who(const ActiveCall& call) const {
    return call.caller_name.empty() ? call.number : call.caller_name;
  }

  PhoneShared& shared_;
  PhoneLinks links_;
  Json settings_ = Json::object();
  std::shared_ptr<UdpSocket> socket_;
  bool last_bind_failed_ = false;
  std::array<LineCall, kPhoneLines> calls_;
  /// INVITEs of ours that were cancelled, refused or superseded by a retry with credentials.
  /// The gateway repeats its final answer to one until it hears our ACK, so each is kept for the
  /// 32 s that copies may come over UDP.
  struct EndedInvite {
    ActiveCall call;
    Instant forget_at;
    /// A 2xx crossed our CANCEL and its dialog has had its BYE; copies only get their ACK.
    bool hung_up = false;
    /// The first final answer has come: copies may follow for as long again from then.
    bool answered = false;
  };
  std::vector<EndedInvite> ended_invites_;
  LineRegistrations registrations_;
  const std::string run_token_;
};

/// The stored "phones" settings over their defaults.
Json phone_settings(const Store& store);
/// The normal form of "phone:save"; "Keep at least one line" when none remains. `track_known`
/// tells whether the library holds a track.
Result<Json> phones_normalise(const Json& cfg,
                              const std::function<bool(const std::string&)>& track_known);

}  // namespace solvane
