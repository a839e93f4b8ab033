#pragma once

// The records that the phone system's threads share: "phone-sip" owns the calls and every
// decision, "phone-audio" moves the RTP audio, and the screens and headsets reach both only
// through `PhoneShared`.
//
// Lock order: `status` before a slot, a slot before the same line's feed. Each is held briefly.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "dsp/ring_buffer.h"
#include "net/udp_socket.h"
#include "phone/sip_auth.h"
#include "phone/sip_message.h"

namespace solvane {

inline constexpr std::size_t kPhoneLines = 4;

enum class LineState : std::uint8_t { idle, ringing, calling, alerting, up };
enum class LineMode : std::uint8_t { talk, hold, ready, air };

std::string_view line_state_name(LineState state);
std::string_view line_mode_name(LineMode mode);
std::optional<LineMode> line_mode_from(std::string_view name);

/// The audio exchange of one line with the headsets on "/ws/phone".
struct BrowserFeed {
  using Sender = std::function<bool(std::shared_ptr<const std::string>)>;
  /// The headsets' voice for the caller, 8 kHz.
  std::deque<float> voice;
  /// Each gets every block of the caller's audio; one that answers false is gone.
  std::vector<std::pair<std::uint64_t, Sender>> subscribers;
  std::optional<Instant> last_write;
};

/// The media state of one line, set up by the SIP thread and followed by the media thread.
struct LineSlot {
  std::deque<float> air_queue;
  std::optional<Instant> last_rtp;
  std::optional<Endpoint> peer;
  std::shared_ptr<UdpSocket> socket;
  std::uint16_t rtp_port = 0;
  /// The line's mixer input, made once and kept for the life of the process.
  std::optional<RingProducer> ring;
  std::uint64_t hold_pos = 0;
  std::uint64_t rx_packets = 0;
  std::uint32_t ssrc = 0;
  std::uint32_t timestamp = 0;
  std::uint16_t seq = 0;
  float level_rx = 0;
  float level_tx = 0;
  bool active = false;
  bool early = false;
  std::optional<std::string> expect_ip;
  LineMode mode = LineMode::talk;
  std::uint8_t pt = 0;
};

/// Done when a call ends: the socket, ring, sending state and payload type stay.
void phone_slot_reset(LineSlot& slot);

/// A message that is sent again until the gateway reacts.
struct PendingMessage {
  std::string text;
  Instant resend_at;
  Duration resend_every;
  Instant give_up_at;
};

/// `text`, first sent at `now`: due again after 500 ms, given up after 32 s.
PendingMessage pending_message(std::string text, Instant now);
/// Called when the message has been sent again at `now`: the wait doubles, up to 4 s, and counts
/// from when this send was due, so the sends keep to 0.5, 1.5, 3.5, 7.5, 11.5 s after the first.
void pending_resent(PendingMessage& pending, Instant now);

struct ActiveCall {
  std::string call_id;
  std::string number;
  std::string caller_name;
  std::string contact_id;
  std::string local_party;
  std::string remote_party;
  std::string target;
  std::string branch;
  std::string invite_text;
  std::string card_id;
  std::optional<SipMessage> invite;
  std::optional<PendingMessage> pending;
  Instant started_at;
  std::optional<Instant> answered_at;
  Endpoint gateway;
  std::uint32_t cseq = 1;
  bool incoming = false;
  /// A CANCEL went out, so a challenge to the INVITE is not answered again.
  bool cancel_sent = false;
  /// The operator was told that no sound arrives on the answered call.
  bool no_sound_told = false;
  std::uint8_t auth_tries = 0;
};

/// One line as the SIP thread alone sees it.
struct LineCall {
  std::string last;
  std::optional<ActiveCall> call;
  std::uint32_t missed = 0;
  LineMode mode = LineMode::talk;
  LineState state = LineState::idle;
};

using PhoneReply = Result<Json>;

struct PhoneAction {
  std::uint64_t line = 99;
  std::string act;
  std::string number;
  std::string by;
  std::shared_ptr<Channel<PhoneReply>> reply;
};
/// Makes the SIP thread read the settings again before anything else.
struct PhoneReload {};
using PhoneCommand = std::variant<PhoneReload, PhoneAction>;

struct PhoneShared {
  PhoneShared();
  PhoneShared(const PhoneShared&) = delete;
  PhoneShared& operator=(const PhoneShared&) = delete;

  Channel<PhoneCommand> commands;
  std::array<Guarded<BrowserFeed>, kPhoneLines> feeds;
  std::array<Guarded<LineSlot>, kPhoneLines> slots;
  Guarded<Json> status = Guarded<Json>(Json{{"enabled", false}, {"lines", Json::array()}});
  Guarded<std::shared_ptr<const std::vector<float>>> hold;
  Guarded<std::uint16_t> bound_port;
  std::atomic<bool> started = false;
};

/// Hands an action to the SIP thread and waits up to 4 s for its answer.
PhoneReply phone_request(PhoneShared& shared, std::uint64_t line, std::string act,
                         std::string number, std::string by);
void phone_reload(PhoneShared& shared);
/// A copy of the last status document.
Json phone_status_snapshot(const PhoneShared& shared);

}  // namespace solvane
