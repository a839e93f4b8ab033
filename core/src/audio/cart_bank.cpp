/*
 * Mixes the playing carts into one stereo bus, a frame per call. Commands add carts or set them
 * fading; `next_frame` then advances each one, and reports and removes those that have ended.
 * Sample buffers are handed to `events_` for disposal rather than dropped here.
 */
#include "audio/cart_bank.h"

namespace solvane {
namespace {

constexpr std::size_t kUsualCarts = 64;
constexpr float kShortestFadeSeconds = 0.01F;
constexpr float kStopAllSeconds = 0.2F;

// Samples are interleaved left and right, so half of them are frames: 960 samples last 480 frames.
float seconds_of(std::size_t samples) { return static_cast<float>(samples) * 0.5F / kSampleRate; }

}  // namespace

CartBank::CartBank(EngineEvents& events) : events_(events) { carts_.reserve(kUsualCarts); }

void CartBank::apply(PlayCart& command) {
  // A cart played again restarts from the top instead of sounding twice. This comes before the
  // check for samples, so a command without any just removes the cart, with no `CartFinished`.
  remove(command.id);
  if (!command.samples) return;
  carts_.push_back(
      {std::move(command.samples), command.id, db_to_gain(command.gain_db), command.looping});
}

void CartBank::apply(const FadeCart& command) noexcept {
  for (CartPlayer& cart : carts_) {
    if (cart.id == command.id) cart.fade_out(command.seconds);
  }
}

void CartBank::apply(const StopAllCarts& /*command*/) noexcept {
  for (CartPlayer& cart : carts_) cart.fade_out(kStopAllSeconds);
}

Stereo CartBank::next_frame() noexcept {
  Stereo bus;
  // Removal waits until the loop is over, since erasing would upset it. One cart goes per frame:
  // if two end together, the later in the list goes now and the other, still returning nothing, on
  // the next call.
  const CartPlayer* finished = nullptr;
  for (CartPlayer& cart : carts_) {
    if (const auto frame = cart.next_frame()) {
      bus += *frame;
    } else {
      finished = &cart;
    }
  }
  if (finished) {
    events_.try_send(CartFinished{finished->id});
    remove(finished->id);
  }
  return bus;
}

std::vector<CartMeter> CartBank::meters() const {
  std::vector<CartMeter> meters;
  meters.reserve(carts_.size());
  for (const CartPlayer& cart : carts_) {
    meters.push_back({cart.id, seconds_of(cart.position), seconds_of(cart.samples->size())});
  }
  return meters;
}

void CartBank::remove(std::uint32_t id) noexcept {
  std::erase_if(carts_, [&](CartPlayer& cart) {
    if (cart.id != id) return false;
    events_.dispose(std::move(cart.samples));
    return true;
  });
}

std::optional<Stereo> CartBank::CartPlayer::next_frame() noexcept {
  const std::vector<float>& audio = *samples;
  // A frame needs two samples, so an odd last one is not played: with 5 samples, position 4 is the
  // end. A loop shorter than one frame ends too, as it has nothing to return to.
  if (position + 1 >= audio.size()) {
    if (!looping || audio.size() < 2) return std::nullopt;
    position = 0;
  }
  fade -= fade_step;
  if (fade <= 0) return std::nullopt;
  const Stereo frame{audio[position], audio[position + 1]};
  position += 2;
  return finite_or_silence(frame * (static_cast<float>(fade) * gain));
}

void CartBank::CartPlayer::fade_out(float seconds) noexcept {
  // The step is per frame and measured from full level, so a cart already at 0.5 is silent after
  // half of `seconds`. Zero, negative or non-finite times become 0.01 s, which also avoids
  // dividing by zero.
  fade_step = 1.0 / std::max(finite_or(seconds, 0), kShortestFadeSeconds) / kSampleRate;
  looping = false;
}

}  // namespace solvane
