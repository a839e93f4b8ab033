#pragma once

// Everything that can be asked of the engine. A command is never answered, and takes effect at the
// start of the next block, in the order of sending. Gains of -90 dB or less are silence.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "audio/deck_status.h"
#include "dsp/ring_buffer.h"
#include "presets/master_cfg.h"
#include "presets/mix_cfg.h"
#include "presets/strip_cfg.h"

namespace solvane {

/// Puts what `deck_load` returned on a deck, stopped, in place of whatever it held.
struct LoadDeck {
  std::size_t deck;
  RingConsumer buffer;
  std::shared_ptr<DeckStatus> status;
  float gain_db = 0;
};
struct Play {
  std::size_t deck;
  float fade_in_seconds = 0;
};
/// Ramps a deck's fade factor, from 0 to 1, whose square is its gain.
struct Fade {
  std::size_t deck;
  float target;
  float seconds;
  /// Stops the deck on reaching 0, which sends no `DeckFinished`.
  bool stop_at_end = false;
};
struct Unload {
  std::size_t deck;
};
struct Pause {
  std::size_t deck;
  bool paused;
};

/// A whole cart as interleaved stereo.
using CartSamples = std::shared_ptr<const std::vector<float>>;

/// Replaces a cart that plays under the same id.
struct PlayCart {
  CartSamples samples;
  std::uint32_t id;
  float gain_db = 0;
  bool looping = false;
};
struct FadeCart {
  std::uint32_t id;
  float seconds;
};
/// Fades every cart out in 0.2 s.
struct StopAllCarts {};

/// Attaches a ring that another clock fills, in place of an input with the same id.
struct AddInput {
  RingConsumer buffer;
  std::size_t channels;
  std::uint32_t id;
  std::uint32_t rate;
  /// How much is kept waiting against jitter, from 5 to 2000.
  std::uint32_t latency_ms;
};
struct RemoveInput {
  std::uint32_t id;
};

/// No strip and no input has this id.
inline constexpr std::uint32_t kNoEngineId = 0xFFFFFFFF;

/// Creates a strip or changes it without a click. It is silent while no input has the id `input`.
struct SetStrip {
  StripCfg cfg;
  std::uint32_t id;
  std::uint32_t input = kNoEngineId;
};
struct RemoveStrip {
  std::uint32_t id;
};

struct SetMaster {
  MasterCfg cfg;
};
struct SetMix {
  MixCfg cfg;
};
/// Ducks the music whatever the microphones do.
struct SetTalkover {
  bool on;
};

enum class AuxOutput : std::uint8_t { speakers, cue, mix_minus };

/// Attaches the stereo ring of an output on a sound card of its own, or detaches it.
struct SetAuxOutput {
  AuxOutput which;
  std::optional<RingProducer> buffer;
};
/// Which channel pairs of the main sound card carry what.
struct SetMainRouting {
  std::size_t main_pair = 0;
  std::optional<std::size_t> speakers_pair;
  std::optional<std::size_t> cue_pair;
  std::optional<std::size_t> mix_minus_pair;
};

/// All are stereo but `strip`.
enum class TapKind : std::uint8_t {
  /// What goes on air.
  programme,
  /// Music and carts after their gains and the ducking.
  bed,
  /// One strip, processed, before its fader; one sample a frame.
  strip,
  /// What callers hear: the unprocessed mix without any caller, plus the talkback.
  caller_return,
  /// The unprocessed mix without one strip.
  mix_minus,
};
struct TapSource {
  TapKind kind = TapKind::programme;
  /// Adds the producer's talkback to a `mix_minus` tap.
  bool include_ifb = false;
  std::uint32_t strip = kNoEngineId;
};
/// Adds or replaces the tap with that id; without a buffer, removes it. A full ring loses frames.
struct SetTap {
  TapSource source;
  std::optional<RingProducer> buffer;
  std::uint32_t id;
};
/// Several taps at once, which so start with the same frame.
struct SetTaps {
  std::vector<SetTap> taps;
};
struct SetProgramFeed {
  std::optional<RingProducer> buffer;
};
struct SetReturnFeed {
  std::optional<RingProducer> buffer;
};

using EngineCommand =
    std::variant<LoadDeck, Play, Fade, Unload, Pause, PlayCart, FadeCart, StopAllCarts, AddInput,
                 RemoveInput, SetStrip, RemoveStrip, SetMaster, SetMix, SetTalkover, SetAuxOutput,
                 SetMainRouting, SetTap, SetTaps, SetProgramFeed, SetReturnFeed>;

struct QueuedCommand {
  EngineCommand command;
  QueuedCommand* next = nullptr;
};

/// The unbounded channel from any number of threads to the engine. Neither side takes a lock, so a
/// sender that loses the processor half-way cannot hold up a block.
class EngineCommands {
 public:
  EngineCommands() = default;
  ~EngineCommands();

  /// Safe on any thread and under any lock.
  void send(EngineCommand command);

  /// The oldest command, or nullptr. For the renderer alone; it neither allocates nor frees.
  std::unique_ptr<QueuedCommand> try_receive() noexcept;

 private:
  /// Newest first.
  std::atomic<QueuedCommand*> sent_ = nullptr;
  /// What the receiver has taken over from `sent_`, oldest first.
  QueuedCommand* taken_ = nullptr;
};

inline void engine_send(EngineCommands& commands, EngineCommand command) {
  commands.send(std::move(command));
}

}  // namespace solvane
