/*
 * Renders the studio frame by frame. `render` applies the waiting commands, then cuts the buffer
 * into runs, and `engine_frame` mixes decks, carts and strips into buses for each frame. That
 * frame goes to the rings, the taps and the meters before `render` places it on the card's channel
 * pairs. Smoothed gains move one step per frame, so each `next()` belongs in `engine_frame` once.
 */
#include "audio/engine.h"

#include "dsp/flush_to_zero.h"

namespace solvane {
namespace {

/// Returns have not been through the limiter, and are converted to integers at the far end.
constexpr float kReturnCeiling = 0.98F;

// A frame that the ring refuses is lost; it is not tried again.
void write_to(std::optional<RingProducer>& ring, Stereo frame) {
  if (ring) ring->push_frame(frame);
}

// A pair that the frame lacks is dropped, except pair 0, which is mixed to mono for a frame of one
// sample. The frame must not be empty.
void write_pair(std::span<float> frame, std::size_t pair, Stereo value) {
  if (pair < frame.size() / 2) {
    frame[2 * pair] = value.left;
    frame[2 * pair + 1] = value.right;
  } else if (pair == 0) {
    frame[0] = mono_of(value);
  }
}

}  // namespace

void Engine::render(std::span<float> out, std::size_t channels) {
  const FlushToZero flush_to_zero;
  apply_pending_commands();
  strips_.skip_excess();

  const std::size_t main_pair = routing_.main_pair < channels / 2 ? routing_.main_pair : 0;
  std::ranges::fill(out, 0.0F);
  const std::size_t width = std::max<std::size_t>(channels, 1);
  // The frame count is rounded up, so 7 samples of stereo make 4 frames, the last with one sample.
  // `send_meters` resets `frames_measured_` when the period is full, so a run is at least one
  // frame and the loop moves on.
  while (!out.empty()) {
    // A run ends at the meters, so that they measure exactly their own frames.
    const std::size_t run = std::min({(out.size() + width - 1) / width, StripBank::kRunFrames,
                                      std::size_t{Meters::kPeriodFrames - frames_measured_}});
    strips_.prepare(run);
    for (std::size_t i = 0; i < run; ++i) {
      const auto frame = out.first(std::min(width, out.size()));
      const auto [monitors, mix_minus] = engine_frame();
      if (routing_.speakers_pair) write_pair(frame, *routing_.speakers_pair, monitors.speakers);
      if (routing_.cue_pair) write_pair(frame, *routing_.cue_pair, monitors.cue);
      if (routing_.mix_minus_pair) write_pair(frame, *routing_.mix_minus_pair, mix_minus);
      // Last, so that it wins a pair that was given away twice.
      write_pair(frame, main_pair, monitors.main);
      out = out.subspan(frame.size());
    }
  }
}

Engine::Outputs Engine::engine_frame() {
  Stereo music = decks_[0].next_frame();
  music += decks_[1].next_frame();
  const Stereo cue_deck = decks_[kPrelistenDeck].next_frame();
  const Stereo carts = carts_.next_frame();
  // Must come before the ducker, which decides this frame's music gain from these voices.
  const VoiceBuses voices = strips_.next_frame();

  Buses buses{.ifb = voices.ifb};
  buses.bed = music * (music_gain_.next() * ducker_.next_gain(voices)) + carts * carts_gain_.next();
  const Stereo without_callers = voices.local + buses.bed;
  buses.programme_input = without_callers + voices.callers;
  const float master = master_gain_.next();
  buses.programme = finite_or_silence(processor_.process(buses.programme_input) * master);
  // Built from the mix before the callers were added, so that they do not hear themselves. It
  // takes the master gain but bypasses the processor, hence the limiter here.
  buses.caller_return =
      limited(without_callers * master + on_both_sides(voices.talkback), kReturnCeiling);
  const bool has_headphones = cue_out_ || routing_.cue_pair;
  const MonitorFrame monitors =
      monitors_.process(buses.programme, cue_deck, voices, has_headphones);

  write_to(programme_feed_, buses.programme);
  write_to(return_feed_, buses.caller_return);
  write_to(mix_minus_out_, buses.caller_return);
  write_to(speakers_out_, monitors.speakers);
  write_to(cue_out_, monitors.cue);
  for (AudioTap& tap : taps_) write_tap(tap, buses);

  measure(buses.programme, music, carts, voices.ifb);
  return {monitors, buses.caller_return};
}

void Engine::write_tap(AudioTap& tap, const Buses& buses) const {
  switch (tap.source.kind) {
    case TapKind::programme:
      tap.buffer.push_frame(buses.programme);
      break;
    case TapKind::bed:
      tap.buffer.push_frame(limited(buses.bed, 1));
      break;
    case TapKind::strip:
      tap.buffer.push(limited(strips_.before_fader(tap.source.strip), 1));
      break;
    case TapKind::caller_return:
      tap.buffer.push_frame(buses.caller_return);
      break;
    case TapKind::mix_minus: {
      // Subtracting one strip saves a second mix: with 0.5 in all, 0.2 from the strip and a master
      // gain of 0.5, 0.15 remains. `current()` reads the gain without moving its ramp, which would
      // otherwise run faster with every such tap.
      const Stereo others = buses.programme_input - strips_.contribution(tap.source.strip);
      const Stereo producer = on_both_sides(tap.source.include_ifb ? buses.ifb : 0);
      tap.buffer.push_frame(limited(others * master_gain_.current() + producer, kReturnCeiling));
      break;
    }
  }
}

// Music and carts arrive here before their gains and the ducking, so their meters show the source
// level.
void Engine::measure(Stereo programme, Stereo music, Stereo carts, float ifb) {
  peaks_.left = std::max(peaks_.left, std::abs(programme.left));
  peaks_.right = std::max(peaks_.right, std::abs(programme.right));
  peaks_.music = std::max(peaks_.music, peak_of(music));
  peaks_.carts = std::max(peaks_.carts, peak_of(carts));
  peaks_.ifb = std::max(peaks_.ifb, std::abs(ifb));
  loudness_.add(programme);
  if (++frames_measured_ == Meters::kPeriodFrames) send_meters();
}

void Engine::send_meters() {
  Meters meters{.pk = {level_to_db(peaks_.left), level_to_db(peaks_.right)},
                .m = loudness_.momentary(),
                .s = loudness_.short_term(),
                .music = level_to_db(peaks_.music),
                .carts = level_to_db(peaks_.carts),
                .duck = level_to_db(ducker_.gain()),
                .strips = strips_.take_meters(),
                .carts_playing = carts_.meters(),
                .underruns = strips_.underruns(),
                .clock = clock_,
                .ifb = level_to_db(peaks_.ifb)};
  processor_.take_meters(meters);
  for (const DeckPlayer& deck : decks_) meters.underruns += deck.underruns();
  // Peaks and the frame count start afresh whether or not the event was accepted.
  events_.try_send(std::move(meters));
  peaks_ = {};
  frames_measured_ = 0;
}

}  // namespace solvane
