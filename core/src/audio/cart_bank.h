#pragma once

#include <cstdint>
#include <vector>

#include "audio/engine_events.h"

namespace solvane {

/// The carts that sound at the moment, played from memory.
class CartBank {
 public:
  explicit CartBank(EngineEvents& events);

  void apply(PlayCart& command);
  void apply(const FadeCart& command) noexcept;
  void apply(const StopAllCarts& command) noexcept;

  /// The sum of all carts. Reports at most one finished cart; others follow frame by frame.
  Stereo next_frame() noexcept;

  std::vector<CartMeter> meters() const;

 private:
  struct CartPlayer {
    /// Nothing once the cart has finished.
    std::optional<Stereo> next_frame() noexcept;
    void fade_out(float seconds) noexcept;

    CartSamples samples;
    std::uint32_t id;
    float gain;
    bool looping;
    std::size_t position = 0;
    double fade = 1;
    double fade_step = 0;
  };

  void remove(std::uint32_t id) noexcept;

  EngineEvents& events_;
  std::vector<CartPlayer> carts_;
};

}  // namespace solvane
