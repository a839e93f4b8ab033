/*
 * Carries call audio between the phone lines and the studio in ticks of 20 ms. The thread function
 * paces the loop: the decimator turns stereo frames from the feed ring into one telephone-rate
 * block, and a tick sends it out. Each tick first drains the sockets, then takes a block from
 * every line on air that has one ready, and finally mixes and sends one packet per line that can
 * be sent to. That order lets callers on air hear each other's audio from the same tick. Each pass
 * locks one slot at a time.
 */
#include "phone/phone_media.h"

#include <cmath>
#include <numbers>
#include <thread>

#include "dsp/flush_to_zero.h"

namespace solvane {
namespace {

// Going from 48000 to 8000 samples per second keeps one in six, so the 960 frames of a tick give
// 160 samples.
constexpr std::size_t kDecimation = 6;
constexpr std::size_t kMaxRtpDatagram = 2048;
// Backlog is counted in single samples, two per frame. The limit is just over 60 ms of audio, and
// cutting back leaves 40 ms.
constexpr std::size_t kMaxBacklog = 5761;
constexpr std::size_t kKeptBacklog = 3840;
constexpr std::size_t kFramesPerTick = 960;
// At 8000 samples per second this is 200 ms, and the 800 voice samples below are 100 ms.
constexpr std::size_t kAirQueueLimit = 1600;
constexpr std::size_t kVoiceAfterTick = 800;
constexpr float kTalkDuck = 0.25F;
constexpr auto kTick = 20ms;
constexpr auto kLateLimit = 200ms;
constexpr auto kFreshVoice = 400ms;
constexpr double kCutoffHz = 3500;
constexpr double kFeedRate = 48000;

float peak(std::span<const float> samples) {
  float highest = 0;
  for (const float sample : samples) highest = std::max(highest, std::abs(sample));
  return highest;
}

std::shared_ptr<const std::string> pcm16_block(std::span<const float> samples) {
  auto bytes = std::make_shared<std::string>(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(to_pcm16(samples[i]));
    (*bytes)[2 * i] = static_cast<char>(value & 0xFF);
    (*bytes)[2 * i + 1] = static_cast<char>(value >> 8);
  }
  return bytes;
}

}  // namespace

// Builds a low-pass filter as a sinc shaped by a Blackman window. Its cutoff of 3500 Hz lies below
// 4000 Hz, half the output rate; higher tones would otherwise fold back into the audible band.
PhoneFeedDecimator::PhoneFeedDecimator() {
  constexpr double kPi = std::numbers::pi;
  constexpr int kMiddle = kTaps / 2;
  float sum = 0;
  for (std::size_t n = 0; n < kTaps; ++n) {
    const int d = static_cast<int>(n) - kMiddle;
    // The sinc formula divides by d, so the middle tap uses its limit, 7000 / 48000 or about
    // 0.146.
    const float sinc =
        d == 0 ? static_cast<float>(2 * kCutoffHz / kFeedRate)
               : static_cast<float>(std::sin(2 * kPi * kCutoffHz / kFeedRate * d) / (kPi * d));
    const auto window = static_cast<float>(0.42 - 0.5 * std::cos(2 * kPi * n / (kTaps - 1)) +
                                           0.08 * std::cos(4 * kPi * n / (kTaps - 1)));
    taps_[n] = sinc * window;
    sum += taps_[n];
  }
  // Scaling the taps to a sum of 1 keeps the level of low frequencies unchanged.
  for (float& tap : taps_) tap /= sum;
}

std::array<float, kRtpBlock> PhoneFeedDecimator::next_block(RingConsumer& feed) {
  std::size_t waiting = feed.filled();
  if (waiting > kMaxBacklog) {
    // The number skipped must be even, or left and right would swap. With 6001 waiting, 6000 -
    // 3840 = 2160 are skipped and 3841 remain.
    feed.skip((waiting & ~std::size_t{1}) - kKeptBacklog);
    waiting = feed.filled();
  }
  std::array<float, kRtpBlock> block{};
  std::size_t produced = 0;
  // When fewer frames are waiting, the rest of the block stays silent. The history and the counter
  // carry over, so the next tick continues the filter without a break.
  const std::size_t frames = std::min(waiting / 2, kFramesPerTick);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto frame = feed.pop_frame();
    if (!frame) break;
    const float mono = (frame->left + frame->right) * 0.5F;
    if (held_ == kTaps) {
      std::copy(history_.begin() + 1, history_.end(), history_.begin());
      --held_;
    }
    history_[held_++] = mono;
    if (++counter_ < kDecimation) continue;
    counter_ = 0;
    float out = 0;
    for (std::size_t k = 0; k < held_; ++k) out += history_[k] * taps_[kTaps - 1 - k];
    if (produced < kRtpBlock) block[produced] = out;
    ++produced;
  }
  return block;
}

// Reads everything that has arrived, and the caller must hold the slot's lock. Datagrams for an
// inactive line are also read and thrown away, so old audio does not pile up in the socket.
void PhoneMedia::receive(std::size_t line, LineSlot& slot, Instant now) {
  std::vector<float>& samples = received_[line];
  samples.clear();
  while (auto datagram = slot.socket->receive()) {
    const std::string_view bytes = datagram->bytes;
    // What would not have fitted the receive buffer of 2048 bytes is dropped, not cut.
    if (bytes.size() > kMaxRtpDatagram || !rtp_is_version2(bytes) || !slot.active) continue;
    if (slot.expect_ip && *slot.expect_ip != datagram->from.ip) continue;
    // Replies go to the sender of the latest accepted datagram, so a port that changes during the
    // call is followed.
    if (slot.peer != datagram->from) slot.peer = datagram->from;
    const auto payload = rtp_payload(bytes);
    if (!payload) continue;
    for (const char byte : payload->bytes) {
      const auto code = static_cast<std::uint8_t>(byte);
      // Payload type 8 is A-law; every other type is decoded as mu-law.
      samples.push_back((payload->type == 8 ? alaw_decode(code) : ulaw_decode(code)) / 32768.0F);
    }
    slot.last_rtp = now;
    ++slot.rx_packets;
  }
  if (samples.empty()) return;
  slot.level_rx = std::max(slot.level_rx, peak(samples));
  const bool heard = slot.active && !slot.early;
  if (heard) {
    auto feed = shared_.feeds[line].lock();
    // The PCM block is built only if someone listens, and all subscribers share it. A subscriber
    // that returns false is removed.
    if (!feed->subscribers.empty()) {
      const auto block = pcm16_block(samples);
      std::erase_if(feed->subscribers,
                    [&](const auto& subscriber) { return !subscriber.second(block); });
    }
  }
  if (slot.ring) {
    // A line that is held or still early pushes zeros, as many as samples came in, so the ring
    // keeps filling at the same pace without the caller being heard.
    const bool to_mixer = heard && slot.mode != LineMode::hold;
    for (const float sample : samples) slot.ring->push(to_mixer ? sample : 0.0F);
  }
  if (slot.mode == LineMode::air) {
    slot.air_queue.insert(slot.air_queue.end(), samples.begin(), samples.end());
    while (slot.air_queue.size() > kAirQueueLimit) slot.air_queue.pop_front();
  } else {
    // Audio left from an earlier time on air is discarded here, so that it is not played when the
    // line returns to air.
    slot.air_queue.clear();
  }
}

void PhoneMedia::tick(const std::array<float, kRtpBlock>& feed_block, Instant now) {
  // This copy of the pointer keeps the music alive for the whole tick, even if another track
  // replaces it meanwhile.
  const std::shared_ptr<const std::vector<float>> hold = shared_.hold.copy();
  for (std::size_t line = 0; line < kPhoneLines; ++line) {
    auto slot = shared_.slots[line].lock();
    if (slot->socket) receive(line, *slot, now);
  }
  // The blocks are gathered before any mixing because each line needs those of the others. A line
  // with less than a full block adds nothing this time and keeps its samples.
  std::array<std::optional<std::array<float, kRtpBlock>>, kPhoneLines> air;
  for (std::size_t line = 0; line < kPhoneLines; ++line) {
    auto slot = shared_.slots[line].lock();
    if (slot->mode != LineMode::air || slot->air_queue.size() < kRtpBlock) continue;
    auto& block = air[line].emplace();
    std::copy_n(slot->air_queue.begin(), kRtpBlock, block.begin());
    slot->air_queue.erase(slot->air_queue.begin(), slot->air_queue.begin() + kRtpBlock);
  }
  for (std::size_t line = 0; line < kPhoneLines; ++line) {
    auto slot = shared_.slots[line].lock();
    // An address of all zeros means "no media here", never a destination.
    if (!slot->active || slot->early || !slot->peer || !slot->socket ||
        slot->peer->ip == "0.0.0.0") {
      continue;
    }
    std::array<float, kRtpBlock> out{};
    if (slot->mode == LineMode::hold) {
      if (hold && !hold->empty()) {
        // The position advances only while the line is held, so the music resumes where it
        // stopped. The modulo makes it loop and also keeps the index valid for a shorter buffer.
        for (float& sample : out) sample = (*hold)[slot->hold_pos++ % hold->size()];
      }
    } else {
      out = feed_block;
      if (slot->mode == LineMode::talk) {
        // The feed's lock is taken while the slot's is held, as in receive. Code that takes both
        // in the opposite order could deadlock.
        auto feed = shared_.feeds[line].lock();
        // The studio feed drops to a quarter only while voice was written within the last 400 ms;
        // after that the caller hears it at full level again. Missing voice samples count as
        // silence.
        if (feed->last_write && now - *feed->last_write < kFreshVoice) {
          for (float& sample : out) {
            float voice = 0;
            if (!feed->voice.empty()) {
              voice = feed->voice.front();
              feed->voice.pop_front();
            }
            sample = sample * kTalkDuck + voice;
          }
          while (feed->voice.size() > kVoiceAfterTick) feed->voice.pop_front();
        }
      } else if (slot->mode == LineMode::air) {
        for (std::size_t other = 0; other < kPhoneLines; ++other) {
          // A caller's own audio is left out, or they would hear themselves as an echo.
          if (other == line || !air[other]) continue;
          for (std::size_t i = 0; i < kRtpBlock; ++i) out[i] += (*air[other])[i];
        }
      }
    }
    slot->level_tx = std::max(slot->level_tx, peak(out));
    const std::string packet = rtp_packet({slot->ssrc, slot->timestamp, slot->seq, slot->pt}, out);
    (void)slot->socket->send_to(packet, *slot->peer);
    // Both counters advance even if the send failed, so the far end sees a lost packet and its
    // timing stays right.
    ++slot->seq;
    slot->timestamp += kRtpBlock;
  }
}

void phone_media_thread(PhoneShared& shared, RingConsumer feed, const std::stop_token& stop) {
  const FlushToZero flush;
  PhoneFeedDecimator decimator;
  PhoneMedia media(shared);
  Instant deadline = monotonic_now();
  while (!stop.stop_requested()) {
    // Deadlines are absolute, so small errors in sleeping do not add up. A loop that is 60 ms late
    // catches up by running ticks without sleeping.
    deadline += kTick;
    const Instant now = monotonic_now();
    if (now < deadline) {
      std::this_thread::sleep_until(deadline);
    } else if (now - deadline > kLateLimit) {
      // Beyond 200 ms the missed ticks are given up and the schedule starts again from now, which
      // avoids a long burst of packets.
      deadline = now;
    }
    media.tick(decimator.next_block(feed), monotonic_now());
  }
}

}  // namespace solvane
