#include "phone/phone_state.h"

#include <algorithm>

#include "base/crypto.h"

namespace solvane {
namespace {

constexpr std::string_view kStateNames[] = {"idle", "ringing", "calling", "alerting", "up"};
constexpr std::string_view kModeNames[] = {"talk", "hold", "ready", "air"};
constexpr auto kReplyWait = 4s;
constexpr auto kFirstResend = 500ms;
constexpr auto kLongestResend = 4s;
constexpr auto kGiveUp = 32s;

}  // namespace

std::string_view line_state_name(LineState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

std::string_view line_mode_name(LineMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}

std::optional<LineMode> line_mode_from(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kModeNames); ++i) {
    if (kModeNames[i] == name) return static_cast<LineMode>(i);
  }
  return std::nullopt;
}

PendingMessage pending_message(std::string text, Instant now) {
  return {std::move(text), now + kFirstResend, kFirstResend, now + kGiveUp};
}

void pending_resent(PendingMessage& pending, Instant now) {
  pending.resend_every = std::min<Duration>(pending.resend_every * 2, kLongestResend);
  // Counted from when this send was due, not from when the timers got to it: a send that went a
  // little late then does not push every later one back by a whole beat of the timers.
  pending.resend_at += pending.resend_every;
  // After a stall the schedule starts again from now rather than sending two copies close together.
  if (pending.resend_at - now < pending.resend_every / 2)
    pending.resend_at = now + pending.resend_every;
}

void phone_slot_reset(LineSlot& slot) {
  slot.rx_packets = 0;
  slot.active = slot.early = false;
  slot.peer.reset();
  slot.expect_ip.reset();
  slot.air_queue.clear();
  slot.mode = LineMode::talk;
  slot.level_rx = slot.level_tx = 0;
  slot.last_rtp.reset();
}

PhoneShared::PhoneShared() {
  for (auto& guarded : slots) {
    auto slot = guarded.lock();
    slot->ssrc = random_u32();
    slot->timestamp = random_u32();
    slot->seq = static_cast<std::uint16_t>(random_u32());
  }
}

PhoneReply phone_request(PhoneShared& shared, std::uint64_t line, std::string act,
                         std::string number, std::string by) {
  auto reply = std::make_shared<Channel<PhoneReply>>(1);
  if (!shared.commands.send(
          PhoneAction{line, std::move(act), std::move(number), std::move(by), reply})) {
    return fail("Phone system not running");
  }
  auto answer = reply->receive_for(kReplyWait);
  if (!answer) return fail("The phone system did not answer");
  return std::move(*answer);
}

void phone_reload(PhoneShared& shared) { shared.commands.send(PhoneReload{}); }

Json phone_status_snapshot(const PhoneShared& shared) { return shared.status.copy(); }

}  // namespace solvane
