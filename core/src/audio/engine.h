#pragma once

// The engine holds all per-sample state of the studio. Other threads change it only through
// `EngineCommands` and hear from it only through `EngineEvents`.
//
// It lives in a `Guarded<Engine>`, which has two users: the main sound card's callback, which only
// tries the lock and plays silence when it is taken, and the internal clock. Rendering takes no
// lock, does no I/O and frees nothing large. It allocates only for a new input and for the meters.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/cart_bank.h"
#include "audio/deck_player.h"
#include "audio/ducker.h"
#include "audio/monitor_section.h"
#include "audio/programme_chain.h"
#include "audio/strip_bank.h"
#include "dsp/loudness_meter.h"

namespace solvane {

inline constexpr std::string_view kInternalClockName = "internal";

class Engine {
 public:
  Engine(EngineCommands& commands, EngineEvents& events);

  /// See `engine_render`.
  void render(std::span<float> out, std::size_t channels);

  /// Names what drives the engine, for the meters. Costs nothing while the name stays the same.
  void set_clock(std::string_view name) {
    if (clock_ != name) clock_ = name;
  }
  const std::string& clock() const { return clock_; }

 private:
  /// The signals of one frame that taps can carry.
  struct Buses {
    Stereo bed;
    Stereo programme_input;
    Stereo programme;
    Stereo caller_return;
    float ifb;
  };

  struct Outputs {
    MonitorFrame monitors;
    Stereo mix_minus;
  };

  struct AudioTap {
    TapSource source;
    std::uint32_t id;
    RingProducer buffer;
  };

  /// Since the last meters.
  struct Peaks {
    float left = 0;
    float right = 0;
    float music = 0;
    float carts = 0;
    float ifb = 0;
  };

  // In engine_control.cpp.
  void apply_pending_commands();
  template <class Command>
  void dispatch(Command& command);
  void apply(const SetMaster& command);
  void apply(const SetMix& command);
  void apply(const SetTalkover& command);
  void apply(const SetMainRouting& command);
  void apply(SetAuxOutput& command);
  void apply(SetTap& command);
  void apply(SetTaps& command);
  void apply(SetProgramFeed& command);
  void apply(SetReturnFeed& command);

  Outputs engine_frame();
  void write_tap(AudioTap& tap, const Buses& buses) const;
  void measure(Stereo programme, Stereo music, Stereo carts, float ifb);
  void send_meters();

  EngineCommands& commands_;
  EngineEvents& events_;
  std::string clock_{kInternalClockName};

  std::array<DeckPlayer, kDeckCount> decks_;
  CartBank carts_;
  StripBank strips_;

  SmoothedGain music_gain_{1, 10};
  SmoothedGain carts_gain_{1, 10};
  SmoothedGain master_gain_{1, 10};
  Ducker ducker_;
  ProgrammeChain processor_;
  MonitorSection monitors_;

  SetMainRouting routing_;
  std::optional<RingProducer> speakers_out_;
  std::optional<RingProducer> cue_out_;
  std::optional<RingProducer> mix_minus_out_;
  std::optional<RingProducer> programme_feed_;
  std::optional<RingProducer> return_feed_;
  std::vector<AudioTap> taps_;

  LoudnessMeter loudness_;
  Peaks peaks_;
  std::uint32_t frames_measured_ = 0;
};

/// Applies every pending command, then fills all of `out`, the interleaved buffer of a main output
/// with that many channels, at 48 kHz. Taps, feeds and meters are served on the way.
inline void engine_render(Engine& engine, std::span<float> out, std::size_t channels) {
  engine.render(out, channels);
}

}  // namespace solvane
