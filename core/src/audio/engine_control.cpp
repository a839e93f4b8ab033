// How the engine is set up and obeys its commands. The signal path is in engine.cpp.

#include "audio/engine.h"

namespace solvane {
namespace {

// The room that the constructor reserves for taps. While no more than this many are in use, adding
// one while commands are handled does not make the vector grow.
constexpr std::size_t kUsualTaps = 16;

}  // namespace

Engine::Engine(EngineCommands& commands, EngineEvents& events)
    : commands_(commands),
      events_(events),
      decks_{{{0, events}, {1, events}, {kPrelistenDeck, events}}},
      carts_(events),
      strips_(events) {
  taps_.reserve(kUsualTaps);
  // The default mix takes the same way as a later command, so gains, ducker and monitors are set
  // before the first command arrives.
  apply(SetMix{});
}

/// Each command goes to the part of the engine that knows it.
template <class Command>
void Engine::dispatch(Command& command) {
  // Which apply accepts the command is settled at compile time: decks are asked first, then carts,
  // then strips, and what none of them takes goes to the engine's own overloads.
  if constexpr (requires { decks_[0].apply(command); }) {
    // A deck number beyond the array is dropped here, before it can index past the end.
    if (command.deck < decks_.size()) decks_[command.deck].apply(command);
  } else if constexpr (requires { carts_.apply(command); }) {
    carts_.apply(command);
  } else if constexpr (requires { strips_.apply(command); }) {
    strips_.apply(command);
  } else {
    apply(command);
  }
}

void Engine::apply_pending_commands() {
  while (auto queued = commands_.try_receive()) {
    std::visit([this](auto& command) { dispatch(command); }, queued->command);
    events_.dispose(std::move(queued));
  }
}

void Engine::apply(const SetMaster& command) { processor_.configure(command.cfg); }

void Engine::apply(const SetMix& command) {
  const MixCfg& mix = command.cfg;
  // A mute sets the linear gain to 0, which no finite number of decibels would give.
  music_gain_.set_target(mix.music_mute ? 0 : db_to_gain(mix.music));
  carts_gain_.set_target(mix.carts_mute ? 0 : db_to_gain(mix.carts));
  master_gain_.set_target(db_to_gain(mix.master));
  ducker_.configure(mix.duck);
  monitors_.configure(mix.monitor);
}

void Engine::apply(const SetTalkover& command) { ducker_.set_talkover(command.on); }

void Engine::apply(const SetMainRouting& command) { routing_ = command; }

void Engine::apply(SetAuxOutput& command) {
  auto& output = command.which == AuxOutput::speakers ? speakers_out_
                 : command.which == AuxOutput::cue    ? cue_out_
                                                      : mix_minus_out_;
  // The old end has to be handed over first. Otherwise the assignment would destroy it here, in
  // the middle of command handling.
  events_.dispose(output);
  output = std::move(command.buffer);
}

void Engine::apply(SetTap& command) {
  // Taps with the same id go first, so a command with a buffer replaces its tap and one without a
  // buffer just removes it.
  std::erase_if(taps_, [&](AudioTap& tap) {
    if (tap.id != command.id) return false;
    events_.dispose(std::move(tap.buffer).close());
    return true;
  });
  if (command.buffer) taps_.push_back({command.source, command.id, std::move(*command.buffer)});
}

void Engine::apply(SetTaps& command) {
  for (SetTap& tap : command.taps) apply(tap);
}

void Engine::apply(SetProgramFeed& command) {
  events_.dispose(programme_feed_);
  programme_feed_ = std::move(command.buffer);
}

void Engine::apply(SetReturnFeed& command) {
  events_.dispose(return_feed_);
  return_feed_ = std::move(command.buffer);
}

}  // namespace solvane
