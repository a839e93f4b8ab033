#include "audio/deck_player.h"

#include <cmath>

namespace solvane {
namespace {

constexpr float kShortestFadeSeconds = 0.02F;
/// A fade this close to its target has arrived.
constexpr double kCloseEnough = 1e-6;

}  // namespace

void DeckPlayer::apply(LoadDeck& command) noexcept {
  apply(Unload{index_});
  buffer_ = std::move(command.buffer);
  status_ = std::move(command.status);
  gain_ = db_to_gain(command.gain_db);
  report(DeckState::loaded);
}

void DeckPlayer::apply(const Play& command) noexcept {
  if (!buffer_) return;
  playing_ = true;
  paused_ = false;
  // A fade-in of no finite length would never be heard: it counts as none.
  if (command.fade_in_seconds > 0 && std::isfinite(command.fade_in_seconds)) {
    fade_.factor = 0;
    fade_.target = 1;
    fade_.step = 1.0 / command.fade_in_seconds / kSampleRate;
  } else {
    // The target of an earlier fade stays, but nothing moves towards it: full level at once.
    fade_.factor = 1;
    fade_.step = 0;
  }
  report(DeckState::playing);
}

void DeckPlayer::apply(const Fade& command) noexcept {
  // A deck that has just ended keeps the state that says so.
  if (!buffer_) return;
  fade_.target = std::clamp(finite_or(command.target, 0), 0.0F, 1.0F);
  fade_.stop_at_end = command.stop_at_end;
  const double seconds = std::max(finite_or(command.seconds, 0), kShortestFadeSeconds);
  fade_.step = std::abs(fade_.target - fade_.factor) / (seconds * kSampleRate);
  if (!command.stop_at_end) return;
  if (fade_.target == 0 && fade_.factor < kCloseEnough) {
    stop(DeckState::stopped);
  } else {
    report(DeckState::stopping);
  }
}

void DeckPlayer::apply(const Unload& /*command*/) noexcept {
  stop(DeckState::stopped);
  events_.dispose(std::move(status_));
  gain_ = 1;
  fade_ = {};
  paused_ = false;
}

void DeckPlayer::apply(const Pause& command) noexcept {
  // Likewise: a deck that has ended or stopped is neither paused nor playing.
  if (!buffer_) return;
  paused_ = command.paused;
  report(paused_ ? DeckState::paused : DeckState::playing);
}

Stereo DeckPlayer::play_frame() noexcept {
  // Read before the ring: the other way round, the decoder's last samples could slip in between.
  const bool decoder_done = !status_ || status_->done.load(std::memory_order_acquire);
  const auto frame = buffer_->pop_frame();
  if (!frame) {
    if (decoder_done) {
      stop(DeckState::finished);
      events_.try_send(DeckFinished{index_});
    } else {
      ++underruns_;
    }
    return {};
  }
  if (status_) {
    // Nobody else writes it, so the costly atomic increment is not needed.
    auto& played = status_->frames_played;
    played.store(played.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  if (fade_.step > 0) advance_fade();
  return finite_or_silence(*frame * (gain_ * static_cast<float>(fade_.factor * fade_.factor)));
}

void DeckPlayer::advance_fade() noexcept {
  const double remaining = fade_.target - fade_.factor;
  fade_.factor = std::abs(remaining) > fade_.step
                     ? fade_.factor + std::copysign(fade_.step, remaining)
                     : fade_.target;
  if (std::abs(fade_.target - fade_.factor) >= kCloseEnough) return;
  fade_.factor = fade_.target;
  fade_.step = 0;
  if (fade_.target <= 0 && fade_.stop_at_end) stop(DeckState::stopped);
}

void DeckPlayer::stop(DeckState final_state) noexcept {
  playing_ = false;
  events_.dispose(buffer_);
  report(final_state);
}

void DeckPlayer::report(DeckState state) noexcept {
  if (status_) status_->state = state;
}

}  // namespace solvane
