#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

#include "audio/engine_commands.h"
#include "audio/meters.h"
#include "dsp/slot_queue.h"

namespace solvane {

/// A deck played to the end of its file. It may have been loaded anew by the time this is read.
struct DeckFinished {
  std::size_t deck;
};
/// A cart reached its end, or the end of its fade.
struct CartFinished {
  std::uint32_t id;
};

using EngineEvent = std::variant<DeckFinished, CartFinished, Meters>;

/// The channel from the renderer to one other thread. The renderer's side never waits.
///
/// It also carries what the renderer has finished with, because returning a deck's ring or a
/// cart's samples to the system can take longer than a block. Receiving frees those.
class EngineEvents {
 public:
  static constexpr std::size_t kCapacity = 256;

  /// The event is lost when the channel is full.
  void try_send(EngineEvent event) noexcept;

  void dispose(std::shared_ptr<const void> memory) noexcept;
  void dispose(std::unique_ptr<QueuedCommand> command) noexcept;
  /// Leaves `ring` empty. Its other end sees at once that it is gone.
  template <class End>
  void dispose(std::optional<End>& ring) noexcept {
    if (ring) dispose(std::move(*ring).close());
    ring.reset();
  }

  /// Waits for an event; gives nothing once the thread is asked to stop.
  std::optional<EngineEvent> receive(const std::stop_token& stop);
  std::optional<EngineEvent> try_receive();

 private:
  using Spent = std::variant<std::shared_ptr<const void>, std::unique_ptr<QueuedCommand>>;

  void wake_receiver() noexcept;

  SlotQueue<EngineEvent, kCapacity> events_;
  /// Should even this fill up, the renderer frees what is left over itself.
  SlotQueue<Spent, 4096> spent_;
  std::atomic<std::uint32_t> wake_ups_ = 0;
};

}  // namespace solvane
