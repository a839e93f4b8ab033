#pragma once

// The phone lines' sound, every 20 ms: the callers' mix-minus from the engine turned into 8 kHz,
// each caller's RTP decoded into the line's mixer input and to the headsets, and one G.711 packet
// to every answered line with what its caller must hear in the line's mode. It decides nothing
// about calls: it follows what the SIP thread leaves in the slots.

#include <array>
#include <cstddef>
#include <stop_token>
#include <vector>

#include "base/clock.h"
#include "dsp/ring_buffer.h"
#include "phone/phone_state.h"
#include "phone/rtp.h"

namespace solvane {

/// The phone feed's 48 kHz stereo to 8 kHz mono: a 3.5 kHz low-pass of 95 taps, one output in six.
class PhoneFeedDecimator {
 public:
  static constexpr std::size_t kTaps = 95;
  PhoneFeedDecimator();
  /// Reads what waits (at most 20 ms, after cutting a backlog above 60 ms down to 40 ms) and
  /// gives exactly 160 samples, padded with silence.
  std::array<float, kRtpBlock> next_block(RingConsumer& feed);
  const std::array<float, kTaps>& taps() const { return taps_; }

 private:
  std::array<float, kTaps> taps_{};
  std::array<float, kTaps> history_{};
  std::size_t held_ = 0;
  std::size_t counter_ = 0;
};

class PhoneMedia {
 public:
  explicit PhoneMedia(PhoneShared& shared) : shared_(shared) {}
  /// One tick: receive, mix by mode and send.
  void tick(const std::array<float, kRtpBlock>& feed_block, Instant now);

 private:
  void receive(std::size_t line, LineSlot& slot, Instant now);
  PhoneShared& shared_;
  std::array<std::vector<float>, kPhoneLines> received_;
};

/// The body of "phone-audio": runs until asked to stop.
void phone_media_thread(PhoneShared& shared, RingConsumer feed, const std::stop_token& stop);

}  // namespace solvane
