/*
 * Passes events and spent memory from the renderer to one receiver through two separate queues. A
 * queued event raises a counter on which the receiver sleeps. Spent memory raises nothing, so it
 * waits until the receiver next looks for an event.
 */
#include "audio/engine_events.h"

namespace solvane {

void EngineEvents::try_send(EngineEvent event) noexcept {
  if (events_.try_push(std::move(event))) wake_receiver();
}

void EngineEvents::dispose(std::shared_ptr<const void> memory) noexcept {
  if (memory) spent_.try_push(std::move(memory));
}

void EngineEvents::dispose(std::unique_ptr<QueuedCommand> command) noexcept {
  spent_.try_push(std::move(command));
}

std::optional<EngineEvent> EngineEvents::receive(const std::stop_token& stop) {
  const std::stop_callback on_stop(stop, [this] { wake_receiver(); });
  while (true) {
    // Read before looking, so that whatever comes in between ends the wait.
    const std::uint32_t seen = wake_ups_;
    if (stop.stop_requested()) return std::nullopt;
    if (auto event = try_receive()) return event;
    wake_ups_.wait(seen);
  }
}

std::optional<EngineEvent> EngineEvents::try_receive() {
  // Each popped entry is destroyed at once, which frees its memory on the receiving thread.
  while (spent_.try_pop()) {
  }
  return events_.try_pop();
}

void EngineEvents::wake_receiver() noexcept {
  ++wake_ups_;
  wake_ups_.notify_one();
}

}  // namespace solvane
