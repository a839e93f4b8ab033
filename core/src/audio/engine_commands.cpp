/*
 * A linked list that senders push onto atomically and the receiver takes whole, then reverses to
 * restore the order of sending.
 */
#include "audio/engine_commands.h"

#include <utility>

namespace solvane {

EngineCommands::~EngineCommands() {
  while (try_receive()) {
  }
}

void EngineCommands::send(EngineCommand command) {
  auto* const queued = new QueuedCommand{std::move(command), sent_.load()};
  // On failure the exchange stores the current head in `queued->next`, so the retry links to the
  // right command.
  while (!sent_.compare_exchange_weak(queued->next, queued)) {
  }
}

std::unique_ptr<QueuedCommand> EngineCommands::try_receive() noexcept {
  if (!taken_) {
    for (QueuedCommand* newest = sent_.exchange(nullptr); newest;) {
      QueuedCommand* const older = std::exchange(newest->next, taken_);
      taken_ = std::exchange(newest, older);
    }
  }
  return std::unique_ptr<QueuedCommand>(taken_ ? std::exchange(taken_, taken_->next) : nullptr);
}

}  // namespace solvane
